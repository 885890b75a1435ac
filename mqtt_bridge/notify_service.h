// The bridge's SensorDataSink: every notification becomes one outgoing
// message in the broker link's buffer, and is answered at once; the broker
// is never waited for. Called on gRPC's threads; the agent gives each call
// 500 ms.
#pragma once

#include "mqtt_bridge/broker_link.h"
#include "mqtt_bridge/catch_up.h"
#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent::mqtt_bridge {

class NotifyService final : public tessaro_sensor_grpc_service::SensorDataSink::Service {
 public:
  // `extension`, when given, sees every message before it is buffered.
  explicit NotifyService(BrokerLink& link, LinkExtension* extension = nullptr)
      : link_(link), extension_(extension) {}

  // Before the server starts: notifications are held while `catch_up` runs.
  void set_catch_up(CatchUp* catch_up) { catch_up_ = catch_up; }

  grpc::Status Notify(grpc::ServerContext* context,
                      const tessaro_sensor_grpc_service::SensorDataMessage* request,
                      tessaro_sensor_grpc_service::ResultMessage* reply) override;

  // Hands `message` to the extension and the link: what Notify does with a
  // notification, and the catch-up with a stored reading.
  void Forward(const tessaro_sensor_grpc_service::SensorDataMessage& message);

 private:
  BrokerLink& link_;
  LinkExtension* const extension_;
  CatchUp* catch_up_ = nullptr;
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
