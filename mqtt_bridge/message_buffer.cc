/*
 * A mutex-guarded deque in which new messages join at the back, and taking, restoring and dropping
 * all happen at the front, so age order survives a failed delivery.
 */
#include "mqtt_bridge/message_buffer.h"

#include <iterator>
#include <stdexcept>

namespace tessaro_sensor_agent::mqtt_bridge {

MessageBuffer::MessageBuffer(std::size_t capacity) : capacity_(capacity) {
  // Push relies on this: with capacity 0 it would call front() on an empty deque.
  if (capacity == 0) throw std::invalid_argument("buffer capacity is 0");
}

std::optional<OutgoingMessage> MessageBuffer::Push(OutgoingMessage message) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<OutgoingMessage> dropped;
  if (messages_.size() >= capacity_) {
    dropped = std::move(messages_.front());
    messages_.pop_front();
    ++dropped_;
  }
  messages_.push_back(std::move(message));
  return dropped;
}

std::optional<OutgoingMessage> MessageBuffer::TakeFront() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  std::optional<OutgoingMessage> front = std::move(messages_.front());
  messages_.pop_front();
  return front;
}

std::vector<OutgoingMessage> MessageBuffer::Restore(std::vector<OutgoingMessage> messages) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The deque may exceed its capacity here, but only under the lock. With capacity 3 and 4, 5
  // waiting, restoring 1, 2, 3 gives five messages; 1 and 2 are returned, 3, 4, 5 stay and
  // dropped_ grows by 2.
  messages_.insert(messages_.begin(), std::make_move_iterator(messages.begin()),
                   std::make_move_iterator(messages.end()));
  std::vector<OutgoingMessage> dropped;
  while (messages_.size() > capacity_) {
    dropped.push_back(std::move(messages_.front()));
    messages_.pop_front();
    ++dropped_;
  }
  return dropped;
}

std::size_t MessageBuffer::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

std::uint64_t MessageBuffer::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
