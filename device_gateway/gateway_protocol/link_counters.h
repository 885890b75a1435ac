// LinkCounters: what the serial link to the parent device carried and what
// went wrong on it, counted where each event happens. Every field is a
// relaxed atomic: the gateway thread (and the watchdog thread for a reboot
// request) adds to it without a lock, and a status reader on any thread
// takes the values as they are. The counts only grow; they live as long as
// the agent, across connections.
#pragma once

#include <atomic>
#include <cstdint>

namespace tessaro_sensor_agent::gateway_protocol {

using Counter = std::atomic<std::uint64_t>;
// A monotonic-clock time in nanoseconds; kNever while the event never
// happened.
using TimeStamp = std::atomic<std::int64_t>;
inline constexpr std::int64_t kNever = -1;

inline void Count(Counter& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
inline std::uint64_t Read(const Counter& counter) {
  return counter.load(std::memory_order_relaxed);
}

struct LinkCounters {
  Counter lines_read{0};     // complete lines returned by the port
  Counter lines_written{0};  // lines handed to the port, replies and Nacks
  Counter crc_errors{0};
  // Lines with a character that is no hexadecimal digit, or shorter than
  // the CRC field: answered with a Nack like a CRC error.
  Counter malformed_lines{0};
  Counter nacks_sent{0};
  Counter unknown_requests{0};
  // Partial lines given up at the length limit.
  Counter lines_lost_to_length_limit{0};
  // Replies dropped because the parent device held CTS.
  Counter cancelled_replies{0};
  Counter connections{0};  // negotiations that gave an endpoint
  Counter hang_ups{0};     // the parent device introduced itself again
  Counter protocol_errors{0};
  Counter reboot_requests{0};  // the agent decided to ask for a reboot
  TimeStamp last_line{kNever};
  TimeStamp last_time_request{kNever};
};

// Stamps `stamp` with the monotonic clock's time now (through the
// runtime's System, so that tests own the clock).
void StampNow(TimeStamp& stamp);
inline std::int64_t Read(const TimeStamp& stamp) { return stamp.load(std::memory_order_relaxed); }

}  // namespace tessaro_sensor_agent::gateway_protocol
