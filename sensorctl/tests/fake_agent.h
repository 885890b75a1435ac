// The agent's SensorDataSource as the tool sees it, for the tests: it
// listens on the agent's socket, records every call the tool makes (the
// database service's own registration as "database-manager" is left out)
// and answers with success, or with a refusal when told to. Calls arrive on
// gRPC's threads; the test thread reads them.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sensor_data_source.grpc.pb.h"

namespace tessaro_sensor_agent::sensorctl {

class FakeAgent final : public tessaro_sensor_grpc_service::SensorDataSource::Service {
 public:
  struct Call {
    std::string procedure;
    std::string argument;  // the name, child number or serial number
    std::vector<int> features;
  };

  explicit FakeAgent(const std::string& service_directory);
  ~FakeAgent() override;

  // Answers every later call with ok false and this reason.
  void Refuse(const std::string& reason);

  std::vector<Call> calls();
  // The first call of `procedure` (after `skip` of them), waiting up to
  // `timeout` for it.
  std::optional<Call> WaitForCall(const std::string& procedure,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                  std::size_t skip = 0);

  grpc::Status Register(grpc::ServerContext*,
                        const tessaro_sensor_grpc_service::ApplicationMessage* request,
                        tessaro_sensor_grpc_service::ResultMessage* reply) override;
  grpc::Status Unregister(grpc::ServerContext*,
                          const tessaro_sensor_grpc_service::ApplicationMessage* request,
                          tessaro_sensor_grpc_service::ResultMessage* reply) override;
  grpc::Status NotifyChildDeviceConfigChanged(
      grpc::ServerContext*,
      const tessaro_sensor_grpc_service::ChildDeviceConfigChangedMessage* request,
      tessaro_sensor_grpc_service::ResultMessage* reply) override;
  grpc::Status NofityChildDeviceSensorCorrectionConfigChanged(
      grpc::ServerContext*,
      const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfigChangedMessage* request,
      tessaro_sensor_grpc_service::ResultMessage* reply) override;
  grpc::Status RegisterSink(grpc::ServerContext*,
                            const tessaro_sensor_grpc_service::SensorDataSinkMessage* request,
                            tessaro_sensor_grpc_service::ResultMessage* reply) override;

 private:
  void Record(Call call, tessaro_sensor_grpc_service::ResultMessage* reply);

  std::unique_ptr<grpc::Server> server_;
  std::mutex mutex_;  // guards calls_ and refusal_
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::string refusal_;
};

}  // namespace tessaro_sensor_agent::sensorctl
