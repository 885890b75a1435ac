#include "sensorctl/monitor_session.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <optional>

#include "sensor_data_json/sensor_names.h"
#include "sensorctl/sensorctl.h"
#include "sensorctl/sink_server.h"
#include "sensorctl/sink_service.h"
#include "sensorctl/stop_signals.h"
#include "service_clients/agent_client.h"
#include "service_clients/failure.h"
#include "service_clients/service_paths.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// Tells one socket file from its successor: a restarted agent creates a new
// one, and a new inode may reuse an old number but not its change time.
struct SocketIdentity {
  dev_t device;
  ino_t inode;
  std::int64_t change_seconds;
  std::int64_t change_nanoseconds;
  bool operator==(const SocketIdentity& other) const {
    return device == other.device && inode == other.inode &&
           change_seconds == other.change_seconds && change_nanoseconds == other.change_nanoseconds;
  }
};

std::optional<SocketIdentity> StatSocket(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  return SocketIdentity{status.st_dev, status.st_ino,
                        static_cast<std::int64_t>(status.st_ctim.tv_sec),
                        static_cast<std::int64_t>(status.st_ctim.tv_nsec)};
}

void Note(const std::string& text) { std::cerr << kProgramName << ": " << text << std::endl; }

std::string FeatureList(const std::vector<pb::SensorDataFeature>& features) {
  std::string text;
  for (pb::SensorDataFeature feature : features) {
    if (!text.empty()) text += ", ";
    text += FeatureName(feature);
  }
  return text.empty() ? "none" : text;
}

class Monitor {
 public:
  explicit Monitor(const MonitorOptions& options)
      : options_(options), agent_(options.global.service_directory) {}

  int Run();

 private:
  // Registers, retrying while the agent is not running (when allowed);
  // false when a stop signal came first.
  bool RegisterUntilDone();
  // Watches for stop signals and for a restarted agent; returns on a stop.
  void Watch();
  void Unregister();

  const MonitorOptions& options_;
  StopSignals stop_signals_;
  AgentClient agent_;
  // The agent's socket that the registration was made with.
  std::optional<SocketIdentity> registered_with_;
};

bool Monitor::RegisterUntilDone() {
  bool announced = false;
  for (;;) {
    const std::optional<SocketIdentity> socket = StatSocket(agent_.endpoint().socket_path);
    try {
      agent_.RegisterSink(options_.name, options_.features);
      registered_with_ = socket;
      Note("registered with the agent as sink '" + options_.name +
           "' (features: " + FeatureList(options_.features) + "); stop with Ctrl-C");
      return true;
    } catch (const ServiceUnavailable& e) {
      if (!options_.retry) throw;
      if (!announced) {
        Note(std::string(e.what()) + "; trying again every " +
             std::to_string(options_.retry_interval.count()) + " s (Ctrl-C stops)");
        announced = true;
      }
    }
    if (stop_signals_.Wait(options_.retry_interval) != 0) return false;
  }
}

void Monitor::Watch() {
  while (stop_signals_.Wait(kAgentWatchInterval) == 0) {
    const std::optional<SocketIdentity> socket = StatSocket(agent_.endpoint().socket_path);
    if (socket == registered_with_) continue;
    if (!socket) {
      Note("the agent's socket is gone; waiting for the agent to come back");
      registered_with_.reset();
      continue;
    }
    // A restarted agent knows no sinks; register with the new one.
    try {
      agent_.RegisterSink(options_.name, options_.features);
      registered_with_ = socket;
      Note("registered again with the restarted agent as sink '" + options_.name + "'");
    } catch (const ServiceUnavailable&) {
      // Not answering yet; the next look tries again.
    }
  }
}

void Monitor::Unregister() {
  try {
    agent_.Unregister(options_.name);
    Note("unregistered sink '" + options_.name + "'");
  } catch (const Failure& e) {
    Note(std::string("could not unregister: ") + e.what());
  }
}

int Monitor::Run() {
  // A reader that quits must not kill the monitor before it unregisters;
  // the failed write asks for a stop instead.
  signal(SIGPIPE, SIG_IGN);
  SinkService service(options_.format, stdout);
  SinkServer server(SinkSocketPath(options_.global.service_directory, options_.name), service);
  if (!RegisterUntilDone()) return kExitOk;
  Watch();
  // The agent finishes its calls to the sink before it answers, so the
  // server keeps serving until then.
  Unregister();
  return kExitOk;
}

}  // namespace

int RunMonitor(const MonitorOptions& options) {
  Monitor monitor(options);
  return monitor.Run();
}

}  // namespace tessaro_sensor_agent::sensorctl
