// The wall clock that dates stored rows and drives the retention of sensor
// data, and the clock that runs from boot, against which a setting of the
// wall clock shows; as functions so that tests can set the time. Any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

// Seconds since 1970.
using WallClock = std::function<std::int64_t()>;

inline WallClock SystemWallClock() {
  return [] { return static_cast<std::int64_t>(GetSystem().GetTime(ClockId::kRealTime).seconds); };
}

// Seconds since boot, suspended time included; never set.
using BootClock = std::function<std::int64_t()>;

inline BootClock SystemBootClock() {
  return [] { return static_cast<std::int64_t>(GetSystem().GetTime(ClockId::kBootTime).seconds); };
}

}  // namespace tessaro_sensor_agent
