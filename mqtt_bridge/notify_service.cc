/*
 * Turns an incoming notification into a message for the broker link, unless a catch-up has been
 * set and takes it first. The sender gets the same OK in both cases.
 */
#include "mqtt_bridge/notify_service.h"

#include "device_gateway/platform/log.h"
#include "mqtt_bridge/topics.h"

namespace tessaro_sensor_agent::mqtt_bridge {

namespace pb = tessaro_sensor_grpc_service;

grpc::Status NotifyService::Notify(grpc::ServerContext*, const pb::SensorDataMessage* request,
                                   pb::ResultMessage* reply) {
  WriteLog(LogLevel::kDebug, "sensor data message: '%s':'%d':'%lld'",
           request->serial_number().c_str(), request->child_number(),
           static_cast<long long>(request->timestamp()));
  // A true result from Hold ends the work here: forwarding as well would pass the reading on from
  // two places.
  if (catch_up_ == nullptr || !catch_up_->Hold(*request)) Forward(*request);
  reply->set_ok(true);
  reply->set_status_code(pb::STATUS_CODE_OK);
  reply->set_reason("OK");
  return grpc::Status::OK;
}

void NotifyService::Forward(const pb::SensorDataMessage& message) {
  if (extension_ != nullptr) extension_->Observe(message);
  link_.Submit(ToOutgoingMessage(message));
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
