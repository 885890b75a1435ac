/*
 * Decodes and encodes the parent device's own payloads field by field. The C++ type of each record
 * member selects the field_codec overload and with it the width on the line, so changing a
 * member's type changes the protocol. Each reader and its writer must list the fields in the same
 * order. No reader checks for text left over after its last field; pos tells the caller where
 * decoding stopped.
 */
#include "device_gateway/gateway_protocol/parent_device_payloads.h"

#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {

void ReadData(const std::string& text, unsigned int& pos, ParentDeviceInfoPayload& payload) {
  ReadData(text, pos, payload.protocol_version);
  ReadData(text, pos, payload.firmware_version_major);
  ReadData(text, pos, payload.firmware_version_minor);
  ReadData(text, pos, payload.pan_id);
  ReadData(text, pos, payload.channel_group_number);
  // The fields before it take 12 characters (four of one byte, one of two), so the serial number
  // starts 12 past the initial pos.
  ReadSerialNumber(text, pos, payload.serial_number);
}

void WriteData(std::string& text, const ParentDeviceInfoPayload& payload) {
  WriteData(text, payload.protocol_version);
  WriteData(text, payload.firmware_version_major);
  WriteData(text, payload.firmware_version_minor);
  WriteData(text, payload.pan_id);
  WriteData(text, payload.channel_group_number);
  // Written at whatever length the string has, so a record reads back unchanged only if that is
  // the length ReadSerialNumber takes.
  WriteString(text, payload.serial_number);
}

void ReadData(const std::string& text, unsigned int& pos,
              ParentDeviceLoggingRequestPayload& payload) {
  ReadData(text, pos, payload.unix_time);
  ReadData(text, pos, payload.log_level);
  ReadData(text, pos, payload.main_code);
  ReadData(text, pos, payload.subcode1);
  ReadData(text, pos, payload.subcode2);
}

void WriteData(std::string& text, const ParentDeviceLoggingRequestPayload& payload) {
  WriteData(text, payload.unix_time);
  WriteData(text, payload.log_level);
  WriteData(text, payload.main_code);
  WriteData(text, payload.subcode1);
  WriteData(text, payload.subcode2);
}

void ReadData(const std::string& text, unsigned int& pos,
              ChildDeviceConfigRequestPayload& payload) {
  ReadData(text, pos, payload.child_number);
}

void WriteData(std::string& text, const ChildDeviceConfigRequestPayload& payload) {
  WriteData(text, payload.child_number);
}

void ReadData(const std::string& text, unsigned int& pos,
              ParentDeviceAcceptedChildDeviceConfigPayload& payload) {
  ReadData(text, pos, payload.config_id);
}

void WriteData(std::string& text, const ParentDeviceAcceptedChildDeviceConfigPayload& payload) {
  WriteData(text, payload.config_id);
}

}  // namespace tessaro_sensor_agent::gateway_protocol
