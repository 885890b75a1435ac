/*
 * Keeps messages in a linked list beside a hand-kept count_, and turns every message it cannot
 * keep into a tally and a rate-limited warning. Both pushes build a one-node list through
 * Allocate, splice it in, update the figures and then call the observer. Every loss goes through
 * Lose, whichever method caused it. Init must run first, because capacity_ is 0 until then and a
 * push finds no room.
 */
#include "device_gateway/sinks/sensor_data_message_queue.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "device_gateway/platform/error.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread_attribute.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

void WriteSensorDataMessageLost(const tessaro_sensor_grpc_service::SensorDataMessage& message) {
  WriteLog(LogLevel::kWarning, "SENSOR DATA MESSAGE LOST: %s, %d, timesetamp: %lld",
           message.serial_number().c_str(), message.child_number(),
           static_cast<long long>(message.timestamp()));
}

void WriteSensorDataMessagesLost(const char* sink_name, size_t count) {
  if (sink_name == nullptr) {
    WriteLog(LogLevel::kWarning, "SENSOR DATA MESSAGES LOST: %zu more, not logged one by one",
             count);
  } else {
    WriteLog(LogLevel::kWarning, "'%s': SENSOR DATA MESSAGES LOST: %zu more, not logged one by one",
             sink_name, count);
  }
}

void SensorDataMessageQueue::Init(size_t capacity) {
  if (initialized_) ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "already initialized");
  mutex_.Init();
  PthreadConditionVariableAttribute attribute;
  attribute.SetClock(ClockId::kMonotonic);
  // The clock has to be in the attribute before this call, since a condition variable's clock is
  // fixed when it is initialised.
  condition_variable_.Init(&attribute);
  capacity_ = capacity;
  initialized_ = true;
}

void SensorDataMessageQueue::PushBack(SensorDataMessagePtr message) {
  if (!message) return;
  // Losses held back earlier would otherwise wait for the next loss to be reported.
  if (loss_log_.HasUnwritten()) WriteDueLosses();
  std::list<SensorDataMessagePtr> node;
  if (!Allocate(message, node)) return;
  // With capacity 3 and A, B, C held, pushing D loses A: count_ goes 3, 2, 3 and the list becomes
  // B, C, D.
  if (count_ >= capacity_) {
    if (count_ == 0) {  // a queue without room (not initialised) keeps nothing
      Lose(*message);
      return;
    }
    // Moved out before the pop, so that the message is still alive when Lose reads its fields.
    SensorDataMessagePtr oldest = std::move(items_.front());
    items_.pop_front();
    --count_;
    Lose(*oldest);
  }
  // Splicing relinks the existing node without allocating, so it cannot fail between the list
  // change and the count.
  items_.splice(items_.end(), node);
  ++count_;
  if (count_ > highest_size_) highest_size_ = count_;
  WriteLog(LogLevel::kDebug, "sensor data queue size: %zu", count_);
  if (push_observer_) push_observer_();
}

void SensorDataMessageQueue::PushFront(SensorDataMessagePtr message) {
  if (!message) return;
  // A message put back at the front is the oldest, so losing it follows the same policy as
  // PushBack. This happens when pushes fill the queue between a PopFront and the return of its
  // message.
  if (count_ >= capacity_) {
    Lose(*message);
    return;
  }
  std::list<SensorDataMessagePtr> node;
  if (!Allocate(message, node)) return;
  items_.splice(items_.begin(), node);
  ++count_;
  if (count_ > highest_size_) highest_size_ = count_;
  WriteLog(LogLevel::kDebug, "sensor data queue size: %zu", count_);
  if (push_observer_) push_observer_();
}

// The list node is allocated before the queue changes, so that a failed
// allocation loses only the incoming message.
bool SensorDataMessageQueue::Allocate(const SensorDataMessagePtr& message,
                                      std::list<SensorDataMessagePtr>& node) {
  try {
    // Copies the pointer, leaving the caller's reference valid for Lose if this throws.
    node.push_back(message);
    return true;
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kCrit, e, __PRETTY_FUNCTION__);
    Lose(*message);
    return false;
  }
}

void SensorDataMessageQueue::Lose(const tessaro_sensor_grpc_service::SensorDataMessage& message) {
  // Counts the loss even when no line is written for it.
  ++lost_;
  size_t unwritten = 0;
  const bool write = loss_log_.NoteLoss(GetCurrentTime(ClockId::kMonotonic), unwritten);
  // Earlier losses are reported before this one, keeping the log in order.
  if (unwritten > 0) WriteSensorDataMessagesLost(nullptr, unwritten);
  if (write) WriteSensorDataMessageLost(message);
}

void SensorDataMessageQueue::WriteDueLosses() {
  const size_t due = loss_log_.TakeDue(GetCurrentTime(ClockId::kMonotonic));
  if (due > 0) WriteSensorDataMessagesLost(nullptr, due);
}

SensorDataMessagePtr SensorDataMessageQueue::PopFront() {
  // The null result also ends the fan-out's loop over queued messages.
  if (items_.empty()) return SensorDataMessagePtr();
  SensorDataMessagePtr message = std::move(items_.front());
  items_.pop_front();
  --count_;
  WriteLog(LogLevel::kDebug, "sensor data queue size: %zu", count_);
  return message;
}

}  // namespace tessaro_sensor_agent
