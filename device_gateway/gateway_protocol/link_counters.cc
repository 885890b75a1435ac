#include "device_gateway/gateway_protocol/link_counters.h"

#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent::gateway_protocol {

void StampNow(TimeStamp& stamp) {
  const TimeSpec now = GetCurrentTime(ClockId::kMonotonic);
  stamp.store(now.seconds * 1000000000 + now.nanoseconds, std::memory_order_relaxed);
}

}  // namespace tessaro_sensor_agent::gateway_protocol
