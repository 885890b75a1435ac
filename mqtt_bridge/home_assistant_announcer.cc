/*
 * Keeps what is known of each child and turns it into retained publications for Home Assistant.
 * Observe records entities and availability and marks what changed; TakeChanges hands out the
 * marked parts, while OnConnected and Home Assistant's "online" message hand out everything
 * through Everything. Both ways clear the marks, so nothing is sent twice without need. Nothing
 * can be published before OnPlatformSerial has set the topics, but what is observed earlier is
 * kept. Forget takes a child out and remembers its serial number until it reports again.
 */
#include "mqtt_bridge/home_assistant_announcer.h"

#include "device_gateway/platform/log.h"
#include "mqtt_bridge/topics.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// "online" or "offline" as the message tells of its child now; "" when it
// does not (logger data, uploaded later).
std::string AvailabilityTold(const pb::SensorDataMessage& message) {
  // A detection message tells only through its first detection event that has a value; without one
  // it says nothing, and it never counts as a live reading.
  if (message.feature() == pb::SENSOR_DATA_FEATURE_CHILD_DETECTION) {
    for (const pb::SensorEvent& event : message.events()) {
      if (event.type() == pb::SENSOR_EVENT_TYPE_CHILD_DETECTION &&
          event.has_detection_event_value()) {
        return event.detection_event_value().detected() ? "online" : "offline";
      }
    }
    return "";
  }
  return message.feature() == pb::SENSOR_DATA_FEATURE_NONE ? "online" : "";
}

}  // namespace

HomeAssistantAnnouncer::HomeAssistantAnnouncer(std::string discovery_prefix,
                                               std::string topic_prefix)
    : discovery_prefix_(std::move(discovery_prefix)), topic_prefix_(std::move(topic_prefix)) {}

void HomeAssistantAnnouncer::Observe(const pb::SensorDataMessage& message) {
  if (message.serial_number().empty()) return;
  const std::string availability = AvailabilityTold(message);
  std::lock_guard<std::mutex> lock(mutex_);
  if (forgotten_.count(message.serial_number()) > 0) {
    // The child leaving after its removal must not bring its availability back.
    if (availability == "offline") return;
    // Any other message, even one that says nothing of availability, ends the forgetting, and the
    // child is learnt anew below.
    forgotten_.erase(message.serial_number());
  }
  Child& child = children_[message.serial_number()];
  // Must run for every message taken: it also gives a new child the serial number that its
  // availability topic is built from.
  if (LearnEntities(message, child.entities)) child.entities_changed = true;
  // Only a difference is marked, so a child that sends reading after reading has "online"
  // published once and not with each of them.
  if (!availability.empty() && availability != child.availability) {
    child.availability = availability;
    child.availability_changed = true;
  }
}

void HomeAssistantAnnouncer::OnPlatformSerial(const std::string& platform_serial_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  topics_ = DiscoveryTopics{discovery_prefix_, TopicRoot(topic_prefix_, platform_serial_number),
                            platform_serial_number};
  WriteLog(LogLevel::kInfo, "Home Assistant discovery on '%s/'", discovery_prefix_.c_str());
}

std::vector<std::string> HomeAssistantAnnouncer::Subscriptions() const {
  return {discovery_prefix_ + "/status"};
}

std::vector<Publication> HomeAssistantAnnouncer::OnConnected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Everything();
}

std::vector<Publication> HomeAssistantAnnouncer::TakeChanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Publication> changes;
  // Returns before any mark is cleared, so that changes seen before the platform's serial number
  // is known are still published later.
  if (!topics_) return changes;
  for (auto& [serial, child] : children_) {
    if (child.entities_changed) {
      // One new entity sends all configurations of the child again: each of them carries the
      // device's model, which lists the chips and may have changed too.
      for (Publication& config : ChildConfigs(*topics_, child.entities)) {
        changes.push_back(std::move(config));
      }
    }
    if (child.availability_changed && !child.availability.empty()) {
      changes.push_back(AvailabilityOf(child));
    }
    child.entities_changed = false;
    child.availability_changed = false;
  }
  return changes;
}

std::vector<Publication> HomeAssistantAnnouncer::OnMessage(const std::string& topic,
                                                           const std::string& payload) {
  // Home Assistant's "offline" needs no answer; the configurations are due when it is back.
  if (topic != discovery_prefix_ + "/status" || payload != "online") return {};
  WriteLog(LogLevel::kInfo, "Home Assistant is online: publishing the discovery again");
  std::lock_guard<std::mutex> lock(mutex_);
  return Everything();
}

std::optional<std::vector<Publication>> HomeAssistantAnnouncer::Forget(
    const std::string& child_level) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!topics_) return std::nullopt;
  std::optional<std::vector<Publication>> cleared;
  for (auto entry = children_.begin(); entry != children_.end();) {
    const Child& child = entry->second;
    // Compared as topic levels, because the caller knows the child by its topic. The loop goes on
    // after a match, as more than one serial number may give the same level.
    if (TopicLevel(entry->first) != child_level) {
      ++entry;
      continue;
    }
    // Made at the first match, so a child that had no topics yet still gives an empty list and not
    // "nothing found".
    if (!cleared) cleared.emplace();
    // Only ever more entities: these are all the topics it was given.
    for (const Publication& config : ChildConfigs(*topics_, child.entities)) {
      // An empty retained payload makes the broker delete the message it retains on that topic.
      cleared->push_back({config.topic, "", true});
    }
    if (!child.availability.empty()) {
      cleared->push_back({AvailabilityOf(child).topic, "", true});
    }
    // Before the erase, which ends the life of both the key and `child`.
    forgotten_.insert(entry->first);
    entry = children_.erase(entry);
  }
  return cleared;
}

std::vector<Publication> HomeAssistantAnnouncer::Everything() {
  std::vector<Publication> all;
  if (!topics_) return all;
  // The gateway comes first, since the children's devices refer to it by "via_device".
  all.push_back(GatewayConfig(*topics_));
  for (auto& [serial, child] : children_) {
    // A child known only from detection messages has no entities to configure, but its
    // availability is still published below.
    if (!child.entities.values.empty() || child.entities.battery || child.entities.rssi) {
      for (Publication& config : ChildConfigs(*topics_, child.entities)) {
        all.push_back(std::move(config));
      }
    }
    if (!child.availability.empty()) all.push_back(AvailabilityOf(child));
    child.entities_changed = false;
    child.availability_changed = false;
  }
  return all;
}

// Called with mutex_ held and topics_ set, as it reads topics_ without a test.
Publication HomeAssistantAnnouncer::AvailabilityOf(const Child& child) const {
  return {ChildAvailabilityTopic(topics_->topic_root, child.entities.serial_number),
          child.availability, true};
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
