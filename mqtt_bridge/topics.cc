#include "mqtt_bridge/topics.h"

#include "sensor_data_json/sensor_data_json_format.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// Also every byte outside ASCII: a topic must be valid UTF-8.
bool IsWildcardOrControl(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return c == '/' || c == '+' || c == '#' || byte < 0x20 || byte >= 0x7f;
}

const char* Kind(const pb::SensorDataMessage& message) {
  if (message.feature() == pb::SENSOR_DATA_FEATURE_CHILD_DETECTION) return "status";
  return message.events_size() > 0 ? "event" : "reading";
}

}  // namespace

std::string TopicLevel(const std::string& text) {
  if (text.empty()) return "unknown";
  std::string level = text;
  for (char& c : level) {
    if (IsWildcardOrControl(c)) c = '_';
  }
  return level;
}

std::string TopicRoot(const std::string& prefix, const std::string& platform_serial_number) {
  return prefix + "/" + TopicLevel(platform_serial_number) + "/";
}

std::string GatewayStatusTopic(const std::string& prefix,
                               const std::string& platform_serial_number) {
  return TopicRoot(prefix, platform_serial_number) + "status";
}

std::string TopicPrefixProblem(const std::string& prefix) {
  if (prefix.empty()) return "the topic prefix is empty";
  if (prefix.find_first_of("+#") != std::string::npos) {
    return "the topic prefix holds a wildcard ('+' or '#')";
  }
  if (prefix.find('\0') != std::string::npos) return "the topic prefix holds a NUL character";
  if (prefix.front() == '$') return "a topic prefix may not start with '$'";
  if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos) {
    return "the topic prefix has an empty level";
  }
  return "";
}

OutgoingMessage ToOutgoingMessage(const pb::SensorDataMessage& message) {
  OutgoingMessage outgoing;
  outgoing.topic_suffix = TopicLevel(message.serial_number()) + "/" + Kind(message);
  outgoing.payload = sensorctl::FormatSensorDataJson(message);
  outgoing.retain = message.feature() == pb::SENSOR_DATA_FEATURE_CHILD_DETECTION;
  outgoing.serial_number = message.serial_number();
  outgoing.child_number = message.child_number();
  outgoing.timestamp = message.timestamp();
  return outgoing;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
