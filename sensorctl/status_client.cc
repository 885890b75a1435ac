/*
 * Reaches the agent over its socket and fetches its status report in one call.
 */
#include "sensorctl/status_client.h"

#include "service_clients/service_paths.h"

namespace tessaro_sensor_agent::sensorctl {

namespace status = tessaro_sensor_status;

// endpoint_ is declared before stub_ and so is initialized first, which the NewChannel call relies
// on.
StatusClient::StatusClient(const std::string& service_directory)
    : endpoint_{"the agent", AgentSocketPath(TrustedServiceDirectory(service_directory))},
      stub_(status::AgentStatus::NewStub(NewChannel(endpoint_))) {}

status::StatusReport StatusClient::GetStatus() {
  return CallWithDeadline(endpoint_, "GetStatus", *stub_, &status::AgentStatus::Stub::GetStatus,
                          status::StatusRequest());
}

}  // namespace tessaro_sensor_agent::sensorctl
