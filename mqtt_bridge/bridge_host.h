// Everything the running bridge is made of: the lock that keeps a second
// bridge of the same name away, the broker link with its buffer, the sink
// server on service directory + "/sensor-data-source/<name>", and the
// registrar that keeps the sink registered with the agent. Constructed,
// started and shut down by the main thread.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>

#include "companion/directories.h"
#include "companion/sink_registrar.h"
#include "device_gateway/platform/no_copy.h"
#include "mqtt_bridge/bridge_options.h"
#include "mqtt_bridge/broker_link.h"
#include "mqtt_bridge/catch_up.h"
#include "mqtt_bridge/child_removal.h"
#include "mqtt_bridge/config_commands.h"
#include "mqtt_bridge/home_assistant_announcer.h"
#include "mqtt_bridge/notify_service.h"

namespace tessaro_sensor_agent::mqtt_bridge {

class BridgeHost : private NoCopy {
 public:
  // How long a stop lets the link publish what is buffered.
  static constexpr std::chrono::seconds kStopGrace{5};

  // Creates the socket directory, takes the lock and reads the password.
  // Throws on any failure.
  explicit BridgeHost(const BridgeOption& option);
  ~BridgeHost();

  // Serves the sink, starts the link and the registration; tells the
  // service manager that the bridge is ready after the first registration
  // attempt.
  void Start();
  // Stops the registration and unregisters (the agent first finishes its
  // calls), stops the server, then lets the link publish what it holds
  // for up to kStopGrace and say "offline".
  void Shutdown();

  static std::string SinkSocketPath(const std::string& service_directory, const std::string& name);

 private:
  const std::string socket_path_;
  InstanceLock lock_;
  // Home Assistant's discovery, when asked for; before the link that uses it.
  std::unique_ptr<HomeAssistantAnnouncer> announcer_;
  BrokerLink link_;
  NotifyService service_;
  // What the database service stored while no bridge ran; stopped before
  // the link.
  CatchUp catch_up_;
  // Configuration commands, when accepted; stopped before the link.
  std::unique_ptr<ConfigCommands> commands_;
  // The removal of children from Home Assistant, with commands and discovery.
  std::unique_ptr<ChildRemoval> removal_;
  SinkRegistrar registrar_;
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
