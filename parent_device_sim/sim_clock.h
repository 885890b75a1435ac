// SimClock: the simulator's three times. The loop clock counts milliseconds
// of real (monotonic) time since the start; every timer runs on it. Unix
// time stamps the messages, as the real device would. The simulated time
// drives the value model (the time of day of the illuminance, the ageing of
// batteries): it starts at the start time and runs `speed` times faster
// than real time, and it is computed from the loop time at which an event
// was due, not from when it ran, so that a seed gives the same values.
// Read through the System, so a test's fake System controls it.
// Event loop thread only.
#pragma once

#include <cstdint>

#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent::parent_device_sim {

class SimClock {
 public:
  // `start_time` 0: the simulated time starts at the real time now.
  SimClock(double speed, int64_t start_time);

  // Milliseconds since construction.
  int64_t Now() const;
  // The real Unix time in seconds.
  double UnixNow() const;
  long long UnixSeconds() const;
  // The simulated Unix time (seconds) at loop time `loop_ms`.
  double SimulatedTime(int64_t loop_ms) const;
  // Loop milliseconds that a simulated span of `seconds` takes; at least 1.
  int64_t LoopSpan(double seconds) const;

  double speed() const { return speed_; }

 private:
  double speed_;
  TimeSpec start_;
  double origin_;  // simulated Unix time at loop time 0
};

}  // namespace tessaro_sensor_agent::parent_device_sim
