#include "device_gateway/gateway_protocol/link_counters.h"

#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent::gateway_protocol {

// The coarse clock is the monotonic clock at the resolution of the
// kernel's tick: a stamp costs a few nanoseconds, where the precise clock
// can cost a system call on a machine without a fast clock source, and a
// figure in seconds needs no more.
void StampNow(TimeStamp& stamp) {
  const TimeSpec now = GetCurrentTime(ClockId::kMonotonicCoarse);
  stamp.store(now.seconds * 1000000000 + now.nanoseconds, std::memory_order_relaxed);
}

}  // namespace tessaro_sensor_agent::gateway_protocol
