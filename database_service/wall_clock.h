// The wall clock that dates stored rows and drives the retention of sensor
// data, as a function so that tests can set the time. Any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace tessaro_sensor_agent {

// Seconds since 1970.
using WallClock = std::function<std::int64_t()>;

inline WallClock SystemWallClock() {
  return [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

}  // namespace tessaro_sensor_agent
