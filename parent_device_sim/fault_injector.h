// FaultInjector: damages the simulator's output on request, the way a noisy
// serial line would: a wrong CRC field on a share of the lines, and noise
// (junk text that the agent's port must skip) before a share of them. The
// junk never holds ":", CR or LF, so the agent loses only the junk: a ":"
// followed by junk would be a malformed line, which ends the agent's
// conversation by design, and a LF looks like test-firmware output.
// Used by the event loop thread only.
#pragma once

#include <string>

#include "parent_device_sim/random_source.h"

namespace tessaro_sensor_agent::parent_device_sim {

struct FaultRates {
  double crc_error_rate = 0.0;  // share of lines sent with a damaged CRC field
  double noise_rate = 0.0;      // share of lines preceded by junk
};

class FaultInjector {
 public:
  FaultInjector(const FaultRates& rates, RandomSource random) : rates_(rates), random_(random) {}

  // With the CRC error rate: changes one digit of the CRC field at the end
  // of `line` (message text and CRC field) to another upper-case digit, and
  // returns true. The line stays well-formed hexadecimal text.
  bool MaybeDamageCrc(std::string& line);

  // With the noise rate: junk to send before the next line, either glued to
  // its start (the agent ignores everything before the last ":") or as a
  // line of its own ended by CR (the agent drops a line without ":").
  // Empty otherwise.
  std::string MaybeNoise();

  unsigned long damaged_lines() const { return damaged_lines_; }
  unsigned long noise_bursts() const { return noise_bursts_; }

 private:
  FaultRates rates_;
  RandomSource random_;
  unsigned long damaged_lines_ = 0;
  unsigned long noise_bursts_ = 0;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
