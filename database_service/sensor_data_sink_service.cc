/*
 * Passes each sensor message to the store's queue and answers without waiting for the commit, so
 * an OK reply means queued, not yet on disk.
 */
#include "database_service/sensor_data_sink_service.h"

#include "database_service/reply.h"

namespace tessaro_sensor_agent {

grpc::Status SensorDataSinkService::Notify(
    grpc::ServerContext*, const tessaro_sensor_grpc_service::SensorDataMessage* request,
    tessaro_sensor_grpc_service::ResultMessage* reply) {
  return Answer("Notify", reply, [&] {
    // Answer catches the exception and turns it into a failure reply, so the caller learns that
    // this message was not taken.
    if (!store_.Queue(*request)) {
      throw ServiceError(tessaro_sensor_grpc_service::STATUS_CODE_NO_RESOURCE,
                         "sensor data message not stored: storage does not keep up");
    }
    WriteLog(LogLevel::kDebug, "sensor data message queued: '%s':%d:%lld",
             request->serial_number().c_str(), request->child_number(),
             static_cast<long long>(request->timestamp()));
  });
}

}  // namespace tessaro_sensor_agent
