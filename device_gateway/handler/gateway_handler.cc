/*
 * Appends sensor data messages to the shared queue and wakes all waiting threads while still
 * holding its mutex. The guard releases the lock on return, even if the append throws.
 */
#include "device_gateway/handler/gateway_handler.h"

#include <utility>

#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/sinks/sensor_data_message_queue.h"

namespace tessaro_sensor_agent {

GatewayHandler::~GatewayHandler() = default;

void GatewayHandler::PushSensorDataMessage(
    std::shared_ptr<tessaro_sensor_grpc_service::SensorDataMessage> message) {
  if (message == nullptr || sensor_data_message_queue_ == nullptr) return;
  SensorDataMessageQueue& queue = *sensor_data_message_queue_;
  PthreadMutexGuard guard(queue.mutex());
  queue.PushBack(std::move(message));
  queue.condition_variable().Broadcast();
}

}  // namespace tessaro_sensor_agent
