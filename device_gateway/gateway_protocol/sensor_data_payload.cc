/*
 * Converts one part of a sensor reading between its record and line text, handling the fixed
 * fields here and leaving the registers to the list overloads.
 */
#include "device_gateway/gateway_protocol/sensor_data_payload.h"

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {

void ReadData(const std::string& text, unsigned int& pos, SensorDataPayload& payload) {
  ReadData(text, pos, payload.node_id);
  ReadData(text, pos, payload.flags);
  ReadData(text, pos, payload.unix_time);
  ReadData(text, pos, payload.registers);
}

void WriteData(std::string& text, const SensorDataPayload& payload) {
  const std::size_t start = text.size();
  WriteData(text, payload.node_id);
  WriteData(text, payload.flags);
  WriteData(text, payload.unix_time);
  try {
    WriteData(text, payload.registers);
  } catch (const Error&) {
    // The fixed fields are already appended when the register list is refused; cutting back to
    // start removes them and keeps the caller's earlier text.
    text.resize(start);
    throw;
  }
}

}  // namespace tessaro_sensor_agent::gateway_protocol
