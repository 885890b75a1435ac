/*
 * Turns reports about single child devices from line text into records and back, one field after
 * another. The type of each member picks the ReadData or WriteData overload, so changing a type in
 * the header can change the wire format too. The text carries no field names, so each reader and
 * writer pair must list the same fields in the same order. When a reader throws, the endpoint's
 * Decode logs the line and the request gets no Ack.
 */
#include "device_gateway/gateway_protocol/child_device_payloads.h"

#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {

// The payload does not say which child it concerns; the handler receives the message header along
// with it. The result is passed on unchecked.
void ReadData(const std::string& text, unsigned int& pos,
              ChildDeviceAcceptedConfigPayload& payload) {
  ReadData(text, pos, payload.config_id);
  ReadData(text, pos, payload.result);
}

void WriteData(std::string& text, const ChildDeviceAcceptedConfigPayload& payload) {
  WriteData(text, payload.config_id);
  WriteData(text, payload.result);
}

void ReadData(const std::string& text, unsigned int& pos, ChildDeviceOfflinedPayload& payload) {
  ReadData(text, pos, payload.node_id);
}

void WriteData(std::string& text, const ChildDeviceOfflinedPayload& payload) {
  WriteData(text, payload.node_id);
}

void ReadData(const std::string& text, unsigned int& pos, ChildDeviceErrorPayload& payload) {
  ReadData(text, pos, payload.node_id);
  ReadData(text, pos, payload.unix_time);
  ReadData(text, pos, payload.main_code);
  ReadData(text, pos, payload.subcode);
}

void WriteData(std::string& text, const ChildDeviceErrorPayload& payload) {
  WriteData(text, payload.node_id);
  WriteData(text, payload.unix_time);
  WriteData(text, payload.main_code);
  WriteData(text, payload.subcode);
}

// The error layout with log_level put before the two codes. All three have the same type, so a
// swapped order would still compile.
void ReadData(const std::string& text, unsigned int& pos,
              ChildDeviceLoggingRequestPayload& payload) {
  ReadData(text, pos, payload.node_id);
  ReadData(text, pos, payload.unix_time);
  ReadData(text, pos, payload.log_level);
  ReadData(text, pos, payload.main_code);
  ReadData(text, pos, payload.subcode);
}

void WriteData(std::string& text, const ChildDeviceLoggingRequestPayload& payload) {
  WriteData(text, payload.node_id);
  WriteData(text, payload.unix_time);
  WriteData(text, payload.log_level);
  WriteData(text, payload.main_code);
  WriteData(text, payload.subcode);
}

// Starts with child_number, whereas the other reports that carry a node_id start with that.
void ReadData(const std::string& text, unsigned int& pos, ChildDeviceStatePayload& payload) {
  ReadData(text, pos, payload.child_number);
  ReadData(text, pos, payload.node_id);
  ReadData(text, pos, payload.online);
  ReadData(text, pos, payload.last_rssi);
  ReadData(text, pos, payload.tx_power_dbm);
  ReadData(text, pos, payload.last_unix_timestamp);
  // Current comes before next; both are unsigned int, so only this order tells them apart.
  ReadData(text, pos, payload.current_config_id);
  ReadData(text, pos, payload.next_config_id);
}

void WriteData(std::string& text, const ChildDeviceStatePayload& payload) {
  WriteData(text, payload.child_number);
  WriteData(text, payload.node_id);
  WriteData(text, payload.online);
  WriteData(text, payload.last_rssi);
  WriteData(text, payload.tx_power_dbm);
  WriteData(text, payload.last_unix_timestamp);
  WriteData(text, payload.current_config_id);
  WriteData(text, payload.next_config_id);
}

}  // namespace tessaro_sensor_agent::gateway_protocol
