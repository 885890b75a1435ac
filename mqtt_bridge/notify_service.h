// The bridge's SensorDataSink: every notification becomes one outgoing
// message in the broker link's buffer, and is answered at once; the broker
// is never waited for. Called on gRPC's threads; the agent gives each call
// 500 ms.
#pragma once

#include "mqtt_bridge/broker_link.h"
#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent::mqtt_bridge {

class NotifyService final : public tessaro_sensor_grpc_service::SensorDataSink::Service {
 public:
  explicit NotifyService(BrokerLink& link) : link_(link) {}

  grpc::Status Notify(grpc::ServerContext* context,
                      const tessaro_sensor_grpc_service::SensorDataMessage* request,
                      tessaro_sensor_grpc_service::ResultMessage* reply) override;

 private:
  BrokerLink& link_;
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
