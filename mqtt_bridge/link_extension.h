// What the broker link publishes beside the buffered messages, for a feature
// that keeps retained state on the broker (Home Assistant's discovery): all
// of it at every connection, what changed in between, and again when a
// message on one of its subscriptions asks for it. The link calls
// everything but Observe on its own thread, Observe comes from gRPC's
// threads before the message is buffered; an implementation guards itself.
#pragma once

#include <string>
#include <vector>

#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent::mqtt_bridge {

// One message on a topic of its own (not below the gateway's topic root),
// at QoS 1.
struct Publication {
  std::string topic;
  std::string payload;
  bool retain = true;
};

class LinkExtension {
 public:
  virtual ~LinkExtension() = default;

  // A message from the agent, before it goes into the buffer.
  virtual void Observe(const tessaro_sensor_grpc_service::SensorDataMessage& message) = 0;
  // The gateway's serial number, once known; nothing is published before.
  virtual void OnPlatformSerial(const std::string& platform_serial_number) = 0;
  // Topics to subscribe to on every connection.
  virtual std::vector<std::string> Subscriptions() const = 0;
  // Everything, at every accepted connection.
  virtual std::vector<Publication> OnConnected() = 0;
  // What changed since the last call (or OnConnected).
  virtual std::vector<Publication> TakeChanges() = 0;
  // A message on a subscribed topic; what to publish in answer.
  virtual std::vector<Publication> OnMessage(const std::string& topic,
                                             const std::string& payload) = 0;
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
