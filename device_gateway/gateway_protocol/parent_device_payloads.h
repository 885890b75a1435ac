// The payloads of the requests that the parent device sends about itself and
// about the conversation: the empty requests, ParentDeviceInfo,
// ParentDeviceLoggingRequest, ChildDeviceConfigRequest and
// ParentDeviceAcceptedChildDeviceConfig. Plain records; the gateway thread
// decodes them (the encoders serve tests and a simulated parent device).
//
// Every ReadData decodes the fields in wire order from `pos`, advancing it,
// and throws Error "invalid message" for a field that runs past the end or
// "not hex character: '<c>'"; the record is then partly filled and must not
// be used. Every WriteData appends the fields in wire order.
#pragma once

#include <string>

namespace tessaro_sensor_agent::gateway_protocol {

// Requests without payload; the records exist so that each message kind has
// its own handler operation.
struct InterruptPayload {};
struct ShutdownPayload {};
struct TimeInfoRequestPayload {};
struct ChildNumberListRequestPayload {};

struct ParentDeviceInfoPayload {
  unsigned char protocol_version = 0;
  unsigned char firmware_version_major = 0;
  unsigned char firmware_version_minor = 0;
  unsigned short pan_id = 0;
  unsigned char channel_group_number = 0;
  std::string serial_number;  // 14 characters on the line
};

// A log record of the parent device.
struct ParentDeviceLoggingRequestPayload {
  long long unix_time = 0;
  unsigned char log_level = 0;  // see ConvertValueToLogLevel
  unsigned char main_code = 0;
  unsigned char subcode1 = 0;
  unsigned char subcode2 = 0;
};

struct ChildDeviceConfigRequestPayload {
  unsigned char child_number = 0;
};

// The parent device has taken over the configuration `config_id`.
struct ParentDeviceAcceptedChildDeviceConfigPayload {
  unsigned int config_id = 0;
};

// The encoder writes the serial number as a string field of its own length.
void ReadData(const std::string& text, unsigned int& pos, ParentDeviceInfoPayload& payload);
void WriteData(std::string& text, const ParentDeviceInfoPayload& payload);

void ReadData(const std::string& text, unsigned int& pos,
              ParentDeviceLoggingRequestPayload& payload);
void WriteData(std::string& text, const ParentDeviceLoggingRequestPayload& payload);

void ReadData(const std::string& text, unsigned int& pos, ChildDeviceConfigRequestPayload& payload);
void WriteData(std::string& text, const ChildDeviceConfigRequestPayload& payload);

void ReadData(const std::string& text, unsigned int& pos,
              ParentDeviceAcceptedChildDeviceConfigPayload& payload);
void WriteData(std::string& text, const ParentDeviceAcceptedChildDeviceConfigPayload& payload);

}  // namespace tessaro_sensor_agent::gateway_protocol
