/*
 * Does time arithmetic on whole seconds plus a nanosecond part that is kept from 0 to 999999999,
 * so times can be compared by seconds first. Sums, differences and milliseconds go through one
 * normalising step, while deadlines do a single carry or borrow of their own. Conversions to and
 * from the native type copy the fields as they are.
 */
#include "device_gateway/platform/time_spec.h"

#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// Division truncates toward zero, so a negative remainder borrows one second. For -1500 ms the
// input is -1 s and -500000000 ns, and the result is -2 s and 500000000 ns.
TimeSpec Normalise(int64_t seconds, int64_t nanoseconds) {
  seconds += nanoseconds / kNanosecondsPerSecond;
  nanoseconds %= kNanosecondsPerSecond;
  if (nanoseconds < 0) {
    nanoseconds += kNanosecondsPerSecond;
    --seconds;
  }
  return TimeSpec{seconds, nanoseconds};
}

}  // namespace

clockid_t ClockIdToNative(ClockId clock) {
  int value = static_cast<int>(clock);
  return value >= 0 && value <= 9 ? static_cast<clockid_t>(value) : CLOCK_REALTIME;
}

TimeSpec TimeSpec::FromNative(const timespec& native) {
  return TimeSpec{static_cast<int64_t>(native.tv_sec), static_cast<int64_t>(native.tv_nsec)};
}

TimeSpec TimeSpec::FromMilliseconds(int64_t milliseconds) {
  return Normalise(milliseconds / 1000, (milliseconds % 1000) * 1000000);
}

timespec TimeSpec::ToNative() const {
  timespec native;
  native.tv_sec = static_cast<time_t>(seconds);
  native.tv_nsec = static_cast<long>(nanoseconds);
  return native;
}

// Drops the part below a millisecond. As nanoseconds count upwards, this rounds to the earlier
// millisecond: -1 s and 999999999 ns gives -1.
int64_t TimeSpec::ToMilliseconds() const { return seconds * 1000 + nanoseconds / 1000000; }

bool operator==(const TimeSpec& a, const TimeSpec& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}
bool operator!=(const TimeSpec& a, const TimeSpec& b) { return !(a == b); }
bool operator<(const TimeSpec& a, const TimeSpec& b) {
  // Relies on normalised operands: 0 s with 1500000000 ns would sort before 1 s.
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
}
bool operator<=(const TimeSpec& a, const TimeSpec& b) { return !(b < a); }
bool operator>(const TimeSpec& a, const TimeSpec& b) { return b < a; }
bool operator>=(const TimeSpec& a, const TimeSpec& b) { return !(a < b); }

TimeSpec operator+(const TimeSpec& a, const TimeSpec& b) {
  return Normalise(a.seconds + b.seconds, a.nanoseconds + b.nanoseconds);
}

TimeSpec operator-(const TimeSpec& a, const TimeSpec& b) {
  // 5 s 100 ns minus 3 s 200 ns gives 2 s and -100 ns, which becomes 1 s and 999999900 ns.
  return Normalise(a.seconds - b.seconds, a.nanoseconds - b.nanoseconds);
}

TimeSpec GetCurrentTime(ClockId clock) { return GetSystem().GetTime(clock); }

// One correction is enough if now is normalised, since the offset adds less than a second of
// nanoseconds. For 10 s 900000000 ns plus 250 ms the sum is 1150000000 ns, which carries to 11 s
// 150000000 ns.
TimeSpec AddMilliseconds(const TimeSpec& now, long long milliseconds) {
  TimeSpec deadline;
  deadline.seconds = now.seconds + milliseconds / 1000;
  deadline.nanoseconds = now.nanoseconds + (milliseconds % 1000) * 1000000;
  if (deadline.nanoseconds > 999999999) {
    deadline.nanoseconds -= kNanosecondsPerSecond;
    ++deadline.seconds;
  } else if (deadline.nanoseconds < 0) {
    // A negative offset (a deadline in the past) stays normalised too.
    deadline.nanoseconds += kNanosecondsPerSecond;
    --deadline.seconds;
  }
  return deadline;
}

TimeSpec GetDeadline(ClockId clock, long long milliseconds) {
  return AddMilliseconds(GetCurrentTime(clock), milliseconds);
}

}  // namespace tessaro_sensor_agent
