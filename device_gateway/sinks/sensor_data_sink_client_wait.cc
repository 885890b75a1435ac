// How the fan-out thread waits: on its completion queue, ended early by an
// alarm that a push, a registration, an unregistration or Shutdown sets.
#include <grpc/support/time.h>

#include "device_gateway/platform/exceptions.h"
#include "device_gateway/sinks/sensor_data_sink_client.h"

namespace tessaro_sensor_agent {

SensorDataSinkClient::Event SensorDataSinkClient::Next(const gpr_timespec& deadline, void** tag) {
  bool ok = false;
  grpc::CompletionQueue::NextStatus status = completion_queue_.AsyncNext(tag, &ok, deadline);
  if (shutdown_.load() || status == grpc::CompletionQueue::SHUTDOWN) throw ShutdownDone();
  if (status == grpc::CompletionQueue::TIMEOUT) return Event::kTimeout;
  if (*tag == &wake_up_) {
    std::lock_guard<std::mutex> lock(completion_queue_mutex_);
    wake_up_armed_ = false;
    return Event::kWakeUp;
  }
  return Event::kCompletion;
}

SensorDataSinkClient::ClientPtr SensorDataSinkClient::TakeOutstanding(void* tag) {
  ClientPtr client;
  auto found = outstanding_.find(tag);
  if (found != outstanding_.end()) {
    client = std::move(found->second);
    outstanding_.erase(found);
  }
  return client;
}

void SensorDataSinkClient::WakeUp() {
  std::lock_guard<std::mutex> lock(completion_queue_mutex_);
  ArmWakeUpLocked();
}

void SensorDataSinkClient::ArmWakeUpLocked() {
  // One alarm at a time: until the thread has taken its tag, it will look
  // at the queue and the registry anyway.
  if (wake_up_armed_ || completion_queue_shut_down_) return;
  // Past, not "now": gRPC would round "now" up to the next millisecond.
  wake_up_.Set(&completion_queue_, gpr_inf_past(GPR_CLOCK_MONOTONIC), &wake_up_);
  wake_up_armed_ = true;
}

}  // namespace tessaro_sensor_agent
