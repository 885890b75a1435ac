/*
 * Converts the message header to and from line text; both directions must keep the same field
 * order, since nothing on the line names a field.
 */
#include "device_gateway/gateway_protocol/message_header.h"

#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {

void ReadData(const std::string& text, unsigned int& pos, MessageHeader& header) {
  ReadData(text, pos, header.sequence_number);
  ReadData(text, pos, header.request);
  ReadData(text, pos, header.child_number);
  // MessageType has a fixed underlying type, so the cast keeps an unlisted code intact for the
  // caller to judge.
  header.message_type = static_cast<MessageType>(ReadUint8(text, pos));
}

void WriteData(std::string& text, const MessageHeader& header) {
  WriteData(text, header.sequence_number);
  WriteData(text, header.request);
  WriteData(text, header.child_number);
  WriteData(text, static_cast<unsigned char>(header.message_type));
}

}  // namespace tessaro_sensor_agent::gateway_protocol
