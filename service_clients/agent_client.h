// The tool's client of the agent's SensorDataSource: registering a sink and
// telling the agent that a configuration or corrections changed in the
// database. Each call has the tool's deadline; a refusal or failure throws
// Failure (ServiceUnavailable when the agent is not running). One thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_gateway/platform/no_copy.h"
#include "sensor_data_source.grpc.pb.h"
#include "service_clients/rpc_call.h"

namespace tessaro_sensor_agent::sensorctl {

class AgentClient : private NoCopy {
 public:
  explicit AgentClient(const std::string& service_directory);

  void RegisterSink(const std::string& name,
                    const std::vector<tessaro_sensor_grpc_service::SensorDataFeature>& features);
  void Unregister(const std::string& name);
  void NotifyChildDeviceConfigChanged(std::uint32_t child_number);
  // The procedure carries this spelling in the agent's service.
  void NofityChildDeviceSensorCorrectionConfigChanged(const std::string& serial_number);

  const Endpoint& endpoint() const { return endpoint_; }

 private:
  void ExpectOk(const char* procedure,
                const tessaro_sensor_grpc_service::ResultMessage& reply) const;

  Endpoint endpoint_;
  std::unique_ptr<tessaro_sensor_grpc_service::SensorDataSource::Stub> stub_;
};

}  // namespace tessaro_sensor_agent::sensorctl
