// The bounded buffer between the agent's notifications and the broker:
// Notify appends and never waits; the broker link's thread takes messages
// from the front in order, and puts back at the front those the broker did
// not acknowledge before its connection went. When it is full the oldest
// messages go, and the caller gets them so that each loss can be logged.
// Any thread; one mutex guards everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent::mqtt_bridge {

// One message ready to publish, with what identifies it in log lines.
struct OutgoingMessage {
  std::string topic_suffix;  // below "<prefix>/<platform serial>/"
  std::string payload;
  bool retain = false;
  std::string serial_number;
  std::int32_t child_number = 0;
  std::int64_t timestamp = 0;
  // A SensorDataMessage of the agent: the spool keeps its child's newest
  // measuring time, from which a restarted bridge catches up.
  bool sensor_data = false;
  // Its row in the spool's file; 0 when it is held in memory only.
  std::int64_t spool_id = 0;
};

class MessageBuffer : private NoCopy {
 public:
  // `capacity` at least 1.
  explicit MessageBuffer(std::size_t capacity);

  // Appends `message`; when the buffer was full, the oldest message made
  // room and comes back.
  std::optional<OutgoingMessage> Push(OutgoingMessage message);
  // Removes and returns the oldest message; nullopt when empty.
  std::optional<OutgoingMessage> TakeFront();
  // Puts `messages` (oldest first) back before the others; those that do
  // not fit, the oldest first, come back.
  std::vector<OutgoingMessage> Restore(std::vector<OutgoingMessage> messages);

  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }
  // Messages dropped to make room, since construction.
  std::uint64_t dropped() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards messages_ and dropped_
  std::deque<OutgoingMessage> messages_;
  std::uint64_t dropped_ = 0;
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
