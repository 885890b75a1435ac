// Reading: one report of a child device, as the parent device sends it in
// one or more SensorData messages: the child, the time of the measurement,
// whether it was logged while the child was offline, and the encoded
// registers with the values they stand for. Plain record.
#pragma once

#include <string>
#include <vector>

#include "parent_device_sim/chip_encoders.h"

namespace tessaro_sensor_agent::parent_device_sim {

struct Reading {
  unsigned char child_number = 0;
  unsigned char node_id = 0;
  std::string serial_number;
  long long timestamp = 0;  // Unix seconds of the measurement
  bool offline = false;     // logged while offline, uploaded later
  std::vector<EncodedRegister> registers;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
