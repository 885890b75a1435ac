// FaultInjector: damages the simulator's output on request, the way a noisy
// serial line would: a wrong CRC field on a share of the lines, and noise
// on a share of them: junk before the line (which the agent's port skips)
// or within it (a malformed line, which the agent answers with a Nack like
// a wrong CRC). The junk never holds ":", CR or LF: a ":" would start a
// line of its own, and a LF looks like test-firmware output.
// Used by the event loop thread only.
#pragma once

#include <string>

#include "parent_device_sim/random_source.h"

namespace tessaro_sensor_agent::parent_device_sim {

struct FaultRates {
  double crc_error_rate = 0.0;  // share of lines sent with a damaged CRC field
  double noise_rate = 0.0;      // share of lines hit by junk, before or within
};

class FaultInjector {
 public:
  FaultInjector(const FaultRates& rates, RandomSource random) : rates_(rates), random_(random) {}

  // With the CRC error rate: changes one digit of the CRC field at the end
  // of `line` (message text and CRC field) to another upper-case digit, and
  // returns true. The line stays well-formed hexadecimal text.
  bool MaybeDamageCrc(std::string& line);

  // With the noise rate, one of three: junk to send before the line, glued
  // to its start (the agent ignores everything before the last ":") or as a
  // line of its own ended by CR (the agent drops a line without ":"); or
  // junk put within `line` (message text and CRC field), none of whose
  // characters is a hexadecimal digit, and `garbled` true. Returns the junk
  // to send before the line; empty otherwise.
  std::string MaybeNoise(std::string& line, bool& garbled);

  unsigned long damaged_lines() const { return damaged_lines_; }
  // Noise before a line; garbled lines are not among them.
  unsigned long noise_bursts() const { return noise_bursts_; }
  unsigned long garbled_lines() const { return garbled_lines_; }

 private:
  FaultRates rates_;
  RandomSource random_;
  unsigned long damaged_lines_ = 0;
  unsigned long noise_bursts_ = 0;
  unsigned long garbled_lines_ = 0;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
