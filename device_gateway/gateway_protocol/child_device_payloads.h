// The payloads of the parent device's reports about single child devices:
// ChildDeviceAcceptedConfig, ChildDeviceOfflined, ChildDeviceError,
// ChildDeviceLoggingRequest and ChildDeviceState. (ChildDeviceJoined and
// SensorData have files of their own.) Plain records; the gateway thread
// decodes them (the encoders serve tests and a simulated parent device).
//
// Every ReadData decodes the fields in wire order from `pos`, advancing it,
// and throws Error "invalid message" for a field that runs past the end or
// "not hex character: '<c>'"; the record is then partly filled and must not
// be used. Every WriteData appends the fields in wire order.
#pragma once

#include <string>

namespace tessaro_sensor_agent::gateway_protocol {

// The child device has applied or refused the configuration `config_id`.
struct ChildDeviceAcceptedConfigPayload {
  unsigned int config_id = 0;
  unsigned char result = 0;
};

struct ChildDeviceOfflinedPayload {
  unsigned char node_id = 0;  // the node ID under which the child joined
};

struct ChildDeviceErrorPayload {
  unsigned char node_id = 0;
  long long unix_time = 0;
  unsigned char main_code = 0;
  unsigned char subcode = 0;
};

struct ChildDeviceLoggingRequestPayload {
  unsigned char node_id = 0;
  long long unix_time = 0;
  unsigned char log_level = 0;  // see ConvertValueToLogLevel
  unsigned char main_code = 0;
  unsigned char subcode = 0;
};

struct ChildDeviceStatePayload {
  unsigned char child_number = 0;
  unsigned char node_id = 0;
  unsigned char online = 0;
  signed char last_rssi = 0;
  signed char tx_power_dbm = 0;
  long long last_unix_timestamp = 0;
  unsigned int current_config_id = 0;
  unsigned int next_config_id = 0;
};

void ReadData(const std::string& text, unsigned int& pos,
              ChildDeviceAcceptedConfigPayload& payload);
void WriteData(std::string& text, const ChildDeviceAcceptedConfigPayload& payload);

void ReadData(const std::string& text, unsigned int& pos, ChildDeviceOfflinedPayload& payload);
void WriteData(std::string& text, const ChildDeviceOfflinedPayload& payload);

void ReadData(const std::string& text, unsigned int& pos, ChildDeviceErrorPayload& payload);
void WriteData(std::string& text, const ChildDeviceErrorPayload& payload);

void ReadData(const std::string& text, unsigned int& pos,
              ChildDeviceLoggingRequestPayload& payload);
void WriteData(std::string& text, const ChildDeviceLoggingRequestPayload& payload);

void ReadData(const std::string& text, unsigned int& pos, ChildDeviceStatePayload& payload);
void WriteData(std::string& text, const ChildDeviceStatePayload& payload);

}  // namespace tessaro_sensor_agent::gateway_protocol
