// The operator's removal of a child from Home Assistant (--accept-commands
// with --home-assistant-discovery): the bridge subscribes to
// "<prefix>/<platform serial>/+/remove", where the level before "remove" is
// the child's, as in its other topics. A message there, whatever its
// payload, makes the announcer forget the child and clear what it announced
// of it (its configurations and availability) with empty retained
// payloads. The child stays known to the agent and the database service;
// only Home Assistant loses it, until it reports again. The answer goes to
// ".../config/result" beside those of the configuration commands:
//
//   {"command":"remove","accepted":true,"cleared":5}   retained topics emptied
//   {"command":"remove","accepted":false,"reason":"..."}  nothing published
//
// All on the link's thread, which publishes the clearing at once; the
// answer goes through the buffer after it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device_gateway/platform/no_copy.h"
#include "mqtt_bridge/home_assistant_announcer.h"
#include "mqtt_bridge/link_extension.h"
#include "mqtt_bridge/message_buffer.h"

namespace tessaro_sensor_agent::mqtt_bridge {

class ChildRemoval final : public LinkExtension, private NoCopy {
 public:
  // `answer` publishes a result below the gateway's topic root (the broker
  // link's Submit).
  ChildRemoval(HomeAssistantAnnouncer& announcer, std::string topic_prefix,
               std::function<void(OutgoingMessage)> answer);

  void Observe(const tessaro_sensor_grpc_service::SensorDataMessage&) override {}
  void OnPlatformSerial(const std::string& platform_serial_number) override;
  std::vector<std::string> Subscriptions() const override;
  std::vector<Publication> OnConnected() override { return {}; }
  std::vector<Publication> TakeChanges() override { return {}; }
  std::vector<Publication> OnMessage(const std::string& topic, const std::string& payload) override;

 private:
  HomeAssistantAnnouncer& announcer_;
  const std::string topic_prefix_;
  const std::function<void(OutgoingMessage)> answer_;
  mutable std::mutex mutex_;  // guards topic_root_
  std::string topic_root_;    // "<prefix>/<platform serial>/", once known
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
