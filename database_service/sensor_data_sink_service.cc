#include "database_service/sensor_data_sink_service.h"

#include "database_service/reply.h"

namespace tessaro_sensor_agent {

grpc::Status SensorDataSinkService::Notify(
    grpc::ServerContext*, const tessaro_sensor_grpc_service::SensorDataMessage* request,
    tessaro_sensor_grpc_service::ResultMessage* reply) {
  return Answer("Notify", reply, [&] {
    const std::int64_t id = store_.Store(*request);
    WriteLog(LogLevel::kDebug, "sensor data message stored: %lld: '%s':%d:%lld",
             static_cast<long long>(id), request->serial_number().c_str(), request->child_number(),
             static_cast<long long>(request->timestamp()));
  });
}

}  // namespace tessaro_sensor_agent
