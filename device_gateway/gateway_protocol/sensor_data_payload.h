// SensorDataPayload: one part of a reading of a child device, as the parent
// device sends it. Plain record; the gateway thread decodes it for every
// SensorData line (the encoder serves tests and a simulated parent device).
#pragma once

#include <list>
#include <string>

#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent::gateway_protocol {

// Bits of SensorDataPayload::flags.
inline constexpr unsigned char kSensorDataFirstPart = 0x01;
inline constexpr unsigned char kSensorDataLastPart = 0x02;
inline constexpr unsigned char kSensorDataOffline = 0x04;  // kept apart from online data

struct SensorDataPayload {
  unsigned char node_id = 0;  // as the child device joined
  unsigned char flags = 0;
  long long unix_time = 0;  // time of the measurement
  std::list<SensorRegister> registers;
};

// Decodes node_id, flags, unix_time and the register list from `pos`,
// advancing it. Throws Error "invalid message" or "not hex character: '<c>'";
// the record is then partly filled and must not be used.
void ReadData(const std::string& text, unsigned int& pos, SensorDataPayload& payload);
// Appends the payload; throws the register list's Error texts and then leaves
// `text` as it was.
void WriteData(std::string& text, const SensorDataPayload& payload);

}  // namespace tessaro_sensor_agent::gateway_protocol
