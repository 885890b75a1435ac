// Test helper: builds request lines as the port hands them to the endpoint
// (message text and CRC field) and takes the message texts back out of the
// framed lines a port wrote.
#pragma once

#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/crc_ccitt.h"
#include "device_gateway/gateway_protocol/field_codec.h"
#include "device_gateway/gateway_protocol/message_header.h"

namespace tessaro_sensor_agent::gateway_protocol {

inline std::string CrcFieldOf(const std::string& text) {
  std::string field;
  WriteUint16(field,
              CalculateCrcCcitt(reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<unsigned int>(text.size()), kCrcCcittInitialValue));
  return field;
}

inline std::string WithCrc(const std::string& text) { return text + CrcFieldOf(text); }

template <typename Payload>
std::string PayloadText(const Payload& payload) {
  std::string text;
  WriteData(text, payload);
  return text;
}

inline std::string MessageText(unsigned char sequence_number, unsigned char request,
                               unsigned char child_number, MessageType type) {
  MessageHeader header;
  header.sequence_number = sequence_number;
  header.request = request;
  header.child_number = child_number;
  header.message_type = type;
  return PayloadText(header);
}

// A request line of the parent device with a good CRC.
inline std::string RequestLine(unsigned char sequence_number, MessageType type,
                               const std::string& payload_text = "") {
  return WithCrc(MessageText(sequence_number, 0, 0, type) + payload_text);
}

// The message texts of framed lines ":<text><crc>\r"; a line with bad
// framing or CRC comes back marked as such.
inline std::vector<std::string> MessageTexts(const std::vector<std::string>& framed) {
  std::vector<std::string> texts;
  for (const std::string& line : framed) {
    const bool framed_well = line.size() >= 6 && line.front() == ':' && line.back() == '\r';
    const std::string text = framed_well ? line.substr(1, line.size() - 6) : std::string();
    if (!framed_well || WithCrc(text) != line.substr(1, line.size() - 2)) {
      texts.push_back("badly framed: " + line);
    } else {
      texts.push_back(text);
    }
  }
  return texts;
}

}  // namespace tessaro_sensor_agent::gateway_protocol
