// Keeps a fault that repeats (a prune that keeps failing, a writer that
// cannot be had) from writing a log line each time: the first goes out, then
// at most one per interval with the number held back. Used by one thread at
// a time.
#pragma once

#include <chrono>
#include <cstdint>

namespace tessaro_sensor_agent {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogThrottle(Clock::duration interval) : interval_(interval) {}

  // True when a line may be written now; `held_back` then receives how many
  // were not written since the last one.
  bool Allow(std::uint64_t* held_back) {
    const Clock::time_point now = Clock::now();
    if (written_ && now - last_ < interval_) {
      ++held_back_;
      return false;
    }
    written_ = true;
    last_ = now;
    *held_back = held_back_;
    held_back_ = 0;
    return true;
  }

 private:
  const Clock::duration interval_;
  bool written_ = false;
  Clock::time_point last_;
  std::uint64_t held_back_ = 0;
};

}  // namespace tessaro_sensor_agent
