// The wall clock that dates stored rows and drives the retention of sensor
// data, as a function so that tests can set the time. Any thread.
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

}  // namespace tessaro_sensor_agent
