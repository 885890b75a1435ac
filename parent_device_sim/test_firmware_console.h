// TestFirmwareConsole: what a parent device that runs its test firmware
// prints instead of speaking the protocol: console text lines ended by CR
// LF. The lines hold no ":", so an agent on a dummy port drops them as lost
// lines, while the agent's serial port recognises the LF of test firmware.
// Event loop thread only.
#pragma once

#include <string>

namespace tessaro_sensor_agent::parent_device_sim {

class TestFirmwareConsole {
 public:
  // Real milliseconds between two console lines.
  static constexpr long long kLineIntervalMs = 1000;

  // The next console line, CR LF included.
  std::string NextLine();

 private:
  unsigned long count_ = 0;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
