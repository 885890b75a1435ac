// The SensorDataSink procedure that the agent calls on the
// "database-manager" sink: each notification is answered once it is queued
// for a commit that starts within 100 ms (see SensorDataStore), so that the
// agent's fan-out is never held by storage. Called on gRPC's server threads;
// the agent gives each call 500 ms.
#pragma once

#include "database_service/sensor_data_store.h"
#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent {

class SensorDataSinkService final : public tessaro_sensor_grpc_service::SensorDataSink::Service {
 public:
  explicit SensorDataSinkService(SensorDataStore& store) : store_(store) {}

  grpc::Status Notify(grpc::ServerContext* context,
                      const tessaro_sensor_grpc_service::SensorDataMessage* request,
                      tessaro_sensor_grpc_service::ResultMessage* reply) override;

 private:
  SensorDataStore& store_;
};

}  // namespace tessaro_sensor_agent
