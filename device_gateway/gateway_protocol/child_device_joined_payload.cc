#include "device_gateway/gateway_protocol/child_device_joined_payload.h"

#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr unsigned char kOptionRepeater = 1;
constexpr unsigned char kOptionViaRepeater = 2;

// Reads one option entry and returns the number of bytes it counts.
unsigned int ReadOptionEntry(const std::string& text, unsigned int& pos,
                             ChildDeviceJoinedPayload& payload) {
  const unsigned char tag = ReadUint8(text, pos);
  const unsigned char length = ReadUint8(text, pos);
  switch (tag) {
    case kOptionRepeater:
      payload.node_type = NodeType::kRepeater;
      return 2;
    case kOptionViaRepeater:
      payload.node_type = NodeType::kSensor;
      ReadData(text, pos, payload.repeater_child_number);
      ReadUint8(text, pos);  // spare byte
      return 4;
    default:
      ReadString(text, pos, length);  // an option this agent does not use
      return length + 2U;
  }
}

}  // namespace

void ReadData(const std::string& text, unsigned int& pos, ChildDeviceJoinedPayload& payload) {
  payload.node_type = NodeType::kSensor;
  payload.repeater_child_number = 0;
  payload.option_sensor_ids.clear();
  ReadData(text, pos, payload.node_id);
  ReadSerialNumber(text, pos, payload.serial_number);
  ReadData(text, pos, payload.firmware_version_major);
  ReadData(text, pos, payload.firmware_version_minor);
  ReadData(text, pos, payload.child_number);
  const unsigned int option_bytes = 2U * ReadUint8(text, pos);
  // Every entry counts at least 2 bytes, so the loop ends after at most 255
  // entries even on a hostile line.
  for (unsigned int counted = 0; counted < option_bytes;) {
    counted += ReadOptionEntry(text, pos, payload);
  }
}

void WriteData(std::string& text, const ChildDeviceJoinedPayload& payload) {
  WriteData(text, payload.node_id);
  WriteString(text, payload.serial_number);
  WriteData(text, payload.firmware_version_major);
  WriteData(text, payload.firmware_version_minor);
  WriteData(text, payload.child_number);
  if (payload.node_type == NodeType::kRepeater) {
    WriteUint8(text, 1);  // options length: one 2-byte entry
    WriteUint8(text, kOptionRepeater);
    WriteUint8(text, 0);
  } else if (payload.repeater_child_number != 0) {
    WriteUint8(text, 2);  // options length: one 4-byte entry
    WriteUint8(text, kOptionViaRepeater);
    WriteUint8(text, 2);
    WriteUint8(text, payload.repeater_child_number);
    WriteUint8(text, 0);
  } else {
    WriteUint8(text, 0);
  }
}

}  // namespace tessaro_sensor_agent::gateway_protocol
