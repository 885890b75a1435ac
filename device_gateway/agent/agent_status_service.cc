/*
 * Answers each status call by filling gRPC's reply in place from sources fixed at construction, so
 * concurrent calls need no lock here.
 */
#include "device_gateway/agent/agent_status_service.h"

#include <utility>

namespace tessaro_sensor_agent {

AgentStatusService::AgentStatusService(StatusSources sources) : sources_(std::move(sources)) {}

// Drops the shared references to the counters and sink client; the raw pointers in sources_ are
// not owned.
AgentStatusService::~AgentStatusService() = default;

grpc::Status AgentStatusService::GetStatus(grpc::ServerContext*,
                                           const tessaro_sensor_status::StatusRequest*,
                                           tessaro_sensor_status::StatusReport* reply) {
  BuildStatusReport(sources_, *reply);
  return grpc::Status::OK;
}

}  // namespace tessaro_sensor_agent
