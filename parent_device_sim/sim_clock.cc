/*
 * Reads the monotonic clock for loop time and the real-time clock for Unix time, and converts
 * between loop milliseconds and simulated seconds using the speed factor.
 */
#include "parent_device_sim/sim_clock.h"

#include <cmath>

namespace tessaro_sensor_agent::parent_device_sim {

// A speed that is not positive becomes 1, which keeps the division in LoopSpan valid.
SimClock::SimClock(double speed, int64_t start_time)
    : speed_(speed > 0.0 ? speed : 1.0), start_(GetCurrentTime(ClockId::kMonotonic)) {
  origin_ = start_time != 0 ? static_cast<double>(start_time) : std::floor(UnixNow());
}

int64_t SimClock::Now() const {
  return (GetCurrentTime(ClockId::kMonotonic) - start_).ToMilliseconds();
}

double SimClock::UnixNow() const {
  const TimeSpec now = GetCurrentTime(ClockId::kRealTime);
  return static_cast<double>(now.seconds) + static_cast<double>(now.nanoseconds) / 1e9;
}

long long SimClock::UnixSeconds() const {
  return static_cast<long long>(GetCurrentTime(ClockId::kRealTime).seconds);
}

double SimClock::SimulatedTime(int64_t loop_ms) const {
  return origin_ + static_cast<double>(loop_ms) * speed_ / 1000.0;
}

int64_t SimClock::LoopSpan(double seconds) const {
  const double milliseconds = seconds * 1000.0 / speed_;
  // Written as a negation so that NaN also ends here. At speed 60, 3600 simulated seconds take
  // 60000 ms.
  if (!(milliseconds >= 1.0)) return 1;
  // Keeps the value within what llround can return as a 64-bit integer.
  if (milliseconds > 9.0e15) return static_cast<int64_t>(9.0e15);
  return static_cast<int64_t>(std::llround(milliseconds));
}

}  // namespace tessaro_sensor_agent::parent_device_sim
