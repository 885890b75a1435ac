// Clocks and times: ClockId names the Linux clocks, TimeSpec is a normalised
// seconds/nanoseconds pair, ITimerSpec a timer setting. GetCurrentTime and
// GetDeadline read the clock through the runtime's System, so a test's fake
// System controls them. Any thread may call them.
#pragma once

#include <time.h>

#include <cstdint>

namespace tessaro_sensor_agent {

// The Linux clock numbers; any other value is treated as kRealTime.
enum class ClockId : int {
  kRealTime = 0,
  kMonotonic = 1,
  kProcessCpuTime = 2,
  kThreadCpuTime = 3,
  kMonotonicRaw = 4,
  kRealTimeCoarse = 5,
  kMonotonicCoarse = 6,
  kBootTime = 7,
  kRealTimeAlarm = 8,
  kBootTimeAlarm = 9,
};

clockid_t ClockIdToNative(ClockId clock);

// Seconds and nanoseconds; the nanoseconds stay within 0 to 999 999 999.
struct TimeSpec {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;

  static TimeSpec FromNative(const timespec& native);
  static TimeSpec FromMilliseconds(int64_t milliseconds);
  timespec ToNative() const;
  int64_t ToMilliseconds() const;
};

bool operator==(const TimeSpec& a, const TimeSpec& b);
bool operator!=(const TimeSpec& a, const TimeSpec& b);
bool operator<(const TimeSpec& a, const TimeSpec& b);
bool operator<=(const TimeSpec& a, const TimeSpec& b);
bool operator>(const TimeSpec& a, const TimeSpec& b);
bool operator>=(const TimeSpec& a, const TimeSpec& b);
// Normalised sum and difference.
TimeSpec operator+(const TimeSpec& a, const TimeSpec& b);
TimeSpec operator-(const TimeSpec& a, const TimeSpec& b);

// A timer descriptor setting: the period and the first expiry.
struct ITimerSpec {
  TimeSpec interval;
  TimeSpec value;
};

// The clock's current time; failure throws std::system_error
// "clock_gettime(2)".
TimeSpec GetCurrentTime(ClockId clock);

// The clock's current time plus `milliseconds`, normalised.
TimeSpec GetDeadline(ClockId clock, long long milliseconds);

// `now` plus `milliseconds`, normalised (the arithmetic of GetDeadline).
TimeSpec AddMilliseconds(const TimeSpec& now, long long milliseconds);

}  // namespace tessaro_sensor_agent
