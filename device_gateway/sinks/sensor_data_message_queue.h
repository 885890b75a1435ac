// The bounded queue of sensor-data messages between the gateway thread (the
// producer) and the sink fan-out thread (the consumer). When full, a push
// drops the oldest message with the "SENSOR DATA MESSAGE LOST" warning, so a
// stalled consumer never stalls the serial line.
//
// The operations do not lock: every user holds mutex() around them. The
// producer broadcasts condition_variable() after each push; the consumer
// waits on it (monotonic clock). Init once before sharing the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/pthread_condition_variable.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/sinks/loss_log.h"
#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent {

using SensorDataMessagePtr = std::shared_ptr<tessaro_sensor_grpc_service::SensorDataMessage>;

class SensorDataMessageQueue : private NoCopy {
 public:
  SensorDataMessageQueue() = default;

  // Creates the mutex and the condition variable and sets the capacity; a
  // second call throws std::logic_error "...: already initialized".
  void Init(size_t capacity);

  // The caller holds mutex(). An empty reference is ignored. A full queue
  // drops its oldest message.
  void PushBack(SensorDataMessagePtr message);
  // The caller holds mutex(). A full queue drops `message` itself.
  void PushFront(SensorDataMessagePtr message);
  // The caller holds mutex(). An empty reference when the queue is empty.
  SensorDataMessagePtr PopFront();

  // The caller holds mutex().
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  size_t capacity() const { return capacity_; }
  // The caller holds mutex(). The most messages held at once, and the
  // messages dropped (from the full queue, or for want of memory), since
  // Init.
  size_t highest_size() const { return highest_size_; }
  std::uint64_t lost() const { return lost_; }

  // The caller holds mutex(). `observer` runs (under mutex()) after each
  // message put into the queue, so that a consumer that waits on something
  // else than condition_variable() learns of it; empty removes it.
  void SetPushObserver(std::function<void()> observer) { push_observer_ = std::move(observer); }

  PthreadMutex& mutex() { return mutex_; }
  PthreadConditionVariable& condition_variable() { return condition_variable_; }

 private:
  bool Allocate(const SensorDataMessagePtr& message, std::list<SensorDataMessagePtr>& node);
  // Counts and logs a message the queue could not keep (LossLog: a few
  // lines a second, then a count).
  void Lose(const tessaro_sensor_grpc_service::SensorDataMessage& message);
  // The count line of the losses that got no line, once it is due.
  void WriteDueLosses();

  // Guarded by mutex_.
  std::list<SensorDataMessagePtr> items_;
  size_t count_ = 0;
  size_t highest_size_ = 0;
  std::uint64_t lost_ = 0;
  std::function<void()> push_observer_;
  LossLog loss_log_;

  size_t capacity_ = 0;  // set once by Init
  bool initialized_ = false;
  PthreadMutexProcessPrivate mutex_;
  PthreadConditionVariableProcessPrivate condition_variable_;
};

// Logs the warning of a message that the queue could not keep.
void WriteSensorDataMessageLost(const tessaro_sensor_grpc_service::SensorDataMessage& message);
// The count line of `count` losses of the queue (`sink_name` null) or of a
// sink's backlog that got no line of their own.
void WriteSensorDataMessagesLost(const char* sink_name, size_t count);

}  // namespace tessaro_sensor_agent
