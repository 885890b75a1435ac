// The tool's client of the agent's AgentStatus service: one GetStatus call
// with the tool's deadline. ServiceUnavailable when the agent is not
// running. One thread at a time.
#pragma once

#include <memory>
#include <string>

#include "agent_status.grpc.pb.h"
#include "device_gateway/platform/no_copy.h"
#include "service_clients/rpc_call.h"

namespace tessaro_sensor_agent::sensorctl {

class StatusClient : private NoCopy {
 public:
  explicit StatusClient(const std::string& service_directory);

  tessaro_sensor_status::StatusReport GetStatus();

 private:
  Endpoint endpoint_;
  std::unique_ptr<tessaro_sensor_status::AgentStatus::Stub> stub_;
};

}  // namespace tessaro_sensor_agent::sensorctl
