// The AgentStatus service: answers GetStatus with the agent's figures of
// health, taken from the health counters, the child device set, the sink
// fan-out's registry and the sensor data queue. It is served beside
// SensorDataSource on the agent's own socket.
//
// Threads: gRPC's server threads, several at a time. Reading the figures
// takes no lock that the gateway thread's hot path takes; the child device
// set's, the registry's and the queue's mutexes are held only to copy what
// they guard.
#pragma once

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <memory>

#include "agent_status.grpc.pb.h"
#include "device_gateway/health/health_counters.h"
#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

class ChildDeviceSet;
class DatabaseServiceClient;
class SensorDataMessageQueue;
class SensorDataSinkClient;

// Where a report's figures come from. Every part may be missing (null):
// its section of the report then stays empty.
struct StatusSources {
  std::shared_ptr<const HealthCounters> counters;
  const ChildDeviceSet* child_device_set = nullptr;
  std::shared_ptr<SensorDataSinkClient> sink_client;
  SensorDataMessageQueue* queue = nullptr;
  DatabaseServiceClient* database_client = nullptr;
  TimeSpec started;  // monotonic clock, when the agent started
};

// Fills `report` from `sources` as of now (the runtime's clocks).
void BuildStatusReport(const StatusSources& sources, tessaro_sensor_status::StatusReport& report);

class AgentStatusService final : public tessaro_sensor_status::AgentStatus::Service,
                                 private NoCopy {
 public:
  // What `sources` names outlives the service.
  explicit AgentStatusService(StatusSources sources);
  ~AgentStatusService() override;

  // Always gRPC status OK.
  grpc::Status GetStatus(grpc::ServerContext* context,
                         const tessaro_sensor_status::StatusRequest* request,
                         tessaro_sensor_status::StatusReport* reply) override;

 private:
  const StatusSources sources_;
};

}  // namespace tessaro_sensor_agent
