/*
 * Answers a message on a child's remove topic by having the announcer forget that child, returning
 * the clearing publications to the link and sending a result through answer_. OnPlatformSerial has
 * to come first, since both the subscription and the matching of topics are built on topic_root_.
 * The mutex covers that string alone and is released before the announcer or answer_ is called.
 */
#include "mqtt_bridge/child_removal.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "device_gateway/platform/log.h"
#include "mqtt_bridge/topics.h"
#include "sensor_data_json/sensor_data_json_format.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kRemoveSuffix[] = "/remove";

}  // namespace

ChildRemoval::ChildRemoval(HomeAssistantAnnouncer& announcer, std::string topic_prefix,
                           std::function<void(OutgoingMessage)> answer)
    : announcer_(announcer), topic_prefix_(std::move(topic_prefix)), answer_(std::move(answer)) {}

void ChildRemoval::OnPlatformSerial(const std::string& platform_serial_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  topic_root_ = TopicRoot(topic_prefix_, platform_serial_number);
}

std::vector<std::string> ChildRemoval::Subscriptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // "+" is MQTT's wildcard for exactly one level: prefix "p" and serial "S1" give "p/S1/+/remove".
  return {topic_root_ + "+" + kRemoveSuffix};
}

std::vector<Publication> ChildRemoval::OnMessage(const std::string& topic, const std::string&) {
  std::string child_level;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    child_level = CommandChildLevel(topic, topic_root_, kRemoveSuffix);
  }
  // No child level was found in the topic, so it is no removal: nothing is cleared and no answer
  // is sent.
  if (child_level.empty()) return {};
  std::optional<std::vector<Publication>> cleared = announcer_.Forget(child_level);
  Json answer = Json::object();
  answer["command"] = "remove";
  // Tests for a value, not for a non-empty list: a known child with nothing to clear is still
  // accepted, with "cleared" 0.
  if (cleared) {
    answer["accepted"] = true;
    answer["cleared"] = cleared->size();
    WriteLog(LogLevel::kNotice, "child device '%s' removed from Home Assistant over MQTT",
             child_level.c_str());
  } else {
    answer["accepted"] = false;
    answer["reason"] =
        "unknown child device '" + child_level + "': not announced to Home Assistant";
  }
  OutgoingMessage message;
  message.topic_suffix = CommandResultSuffix(child_level);
  message.payload = sensorctl::JsonText(answer);
  message.serial_number = child_level;
  answer_(std::move(message));
  return cleared ? std::move(*cleared) : std::vector<Publication>{};
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
