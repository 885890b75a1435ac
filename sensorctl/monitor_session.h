// The monitor's run: serve the sink, register it with the agent (again
// whenever the agent's socket is replaced by a restarted agent), print what
// arrives, and on SIGINT or SIGTERM unregister and stop. Main thread only;
// the printing happens on gRPC's threads (SinkService).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common.pb.h"
#include "sensorctl/global_options.h"
#include "sensorctl/output_format.h"

namespace tessaro_sensor_agent::sensorctl {

struct MonitorOptions {
  GlobalOptions global;
  std::string name;
  std::vector<tessaro_sensor_grpc_service::SensorDataFeature> features;
  OutputFormat format = OutputFormat::kLine;
  // Whether to wait for an agent that is not running, and how often to try.
  bool retry = true;
  std::chrono::seconds retry_interval{3};
};

// How often the monitor looks whether the agent's socket was replaced.
inline constexpr std::chrono::seconds kAgentWatchInterval{2};

// Returns the exit status; throws Failure when the monitor cannot start or
// the agent refuses it.
int RunMonitor(const MonitorOptions& options);

}  // namespace tessaro_sensor_agent::sensorctl
