// Home Assistant's discovery for the bridge (--home-assistant-discovery):
// learns each child's entities from the messages the agent sends, and gives
// the broker link the retained configurations (home_assistant_discovery.h)
// and each child's availability, "online" or "offline" on
// "<prefix>/<platform serial>/<child serial>/availability": all of them at
// every connection and whenever Home Assistant says "online" on
// "<discovery prefix>/status" (its birth message after a restart), and in
// between what a message changed. A child is online after a live reading
// or an online detection, and offline after an offline detection; logger
// data says nothing of now.
//
// Forget (the operator's removal of a child, child_removal.h) clears what
// was announced of a child with empty retained payloads and drops it, so
// that Home Assistant's birth message does not bring it back; its next
// message announces it as new, but for an offline detection (it left),
// which is not taken. One mutex guards everything.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_gateway/platform/no_copy.h"
#include "mqtt_bridge/home_assistant_discovery.h"
#include "mqtt_bridge/link_extension.h"

namespace tessaro_sensor_agent::mqtt_bridge {

class HomeAssistantAnnouncer final : public LinkExtension, private NoCopy {
 public:
  HomeAssistantAnnouncer(std::string discovery_prefix, std::string topic_prefix);

  void Observe(const tessaro_sensor_grpc_service::SensorDataMessage& message) override;
  void OnPlatformSerial(const std::string& platform_serial_number) override;
  std::vector<std::string> Subscriptions() const override;
  std::vector<Publication> OnConnected() override;
  std::vector<Publication> TakeChanges() override;
  std::vector<Publication> OnMessage(const std::string& topic, const std::string& payload) override;

  // Forgets every child whose topic level (topics.h) is `child_level` and
  // gives the empty retained payloads of its configuration and availability
  // topics; nothing when no such child was announced.
  std::optional<std::vector<Publication>> Forget(const std::string& child_level);

 private:
  struct Child {
    ChildEntities entities;
    std::string availability;  // "online", "offline" or "" (not known yet)
    bool entities_changed = false;
    bool availability_changed = false;
  };

  // With mutex_ held; clears every change.
  std::vector<Publication> Everything();
  Publication AvailabilityOf(const Child& child) const;

  const std::string discovery_prefix_;
  const std::string topic_prefix_;
  std::mutex mutex_;  // guards topics_, children_ and forgotten_
  std::optional<DiscoveryTopics> topics_;
  std::map<std::string, Child> children_;  // by serial number
  std::set<std::string> forgotten_;        // serial numbers, until they report again
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
