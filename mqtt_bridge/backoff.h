// The pauses between attempts to reach the broker: 1 s after the first
// failure, doubling to at most 60 s, and back to 1 s once a connection was
// accepted. Plain value; one thread.
#pragma once

#include <algorithm>
#include <chrono>

namespace tessaro_sensor_agent::mqtt_bridge {

class Backoff {
 public:
  static constexpr std::chrono::seconds kFirst{1};
  static constexpr std::chrono::seconds kLongest{60};

  // The pause before the next attempt; the one after it is twice as long.
  std::chrono::seconds Next() {
    const std::chrono::seconds pause = next_;
    next_ = std::min(next_ * 2, kLongest);
    return pause;
  }
  void Reset() { next_ = kFirst; }

 private:
  std::chrono::seconds next_ = kFirst;
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
