/*
 * Turns sensor messages into MQTT publications and builds, checks and takes apart the topics
 * around them. Serial numbers are rewritten until they fit one level, whereas a configured prefix
 * is left as it is and refused with a reason by TopicPrefixProblem; TopicRoot does not repeat that
 * check, so it has to come first. ToOutgoingMessage yields a topic relative to the root, and
 * CommandChildLevel goes the other way, from a full topic back to the child's level. Nothing here
 * keeps state between calls.
 */
#include "mqtt_bridge/topics.h"

#include "sensor_data_json/sensor_data_json_format.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// Also every byte outside ASCII: a topic must be valid UTF-8.
bool IsWildcardOrControl(char c) {
  // Widened as unsigned so that bytes from 0x80 up compare as large values whether or not char is
  // signed.
  const unsigned char byte = static_cast<unsigned char>(c);
  return c == '/' || c == '+' || c == '#' || byte < 0x20 || byte >= 0x7f;
}

// The feature is tested before the events, so a detection that carries events is still a "status".
const char* Kind(const pb::SensorDataMessage& message) {
  if (message.feature() == pb::SENSOR_DATA_FEATURE_CHILD_DETECTION) return "status";
  return message.events_size() > 0 ? "event" : "reading";
}

// Why `text` cannot be in a topic as it is: not valid UTF-8, or a code
// point that brokers refuse in topics (control characters, non-characters);
// "" when it can.
std::string Utf8Problem(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The count of leading one bits in the first byte gives the sequence length. A stray
    // continuation byte (0x80 to 0xbf) or a byte from 0xf8 up matches no pattern and gets 0.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xe  ? 3
                    : (lead >> 3) == 0x1e ? 4
                                          : 0;
    // Has to precede the loop below, which reads length - 1 further bytes. For "a\xc3", i is 1 and
    // length 2, so 3 exceeds the size 2 and the cut-off sequence is refused.
    if (length == 0 || i + length > text.size()) return "is not valid UTF-8";
    // Keeps only the payload bits of the lead byte: five for length 2 (mask 0x1f), four for 3,
    // three for 4. "\xc3\xa9" then gives (0x03 << 6) | 0x29 = 0xe9.
    unsigned long code = length == 1 ? lead : lead & (0x7fu >> length);
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return "is not valid UTF-8";
      code = (code << 6) | (next & 0x3fu);
    }
    // Indexed by length: the smallest code point that needs that many bytes. Anything lower is an
    // overlong form, such as "\xc0\xaf", which decodes to 0x2f but may not take two bytes.
    static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return "is not valid UTF-8";
    }
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) return "holds a control character";
    // The mask drops the plane and the lowest bit, so one comparison catches the last two code
    // points of each plane, for example U+FFFE, U+FFFF and U+1FFFF.
    if ((code >= 0xfdd0 && code <= 0xfdef) || (code & 0xfffe) == 0xfffe) {
      return "holds a Unicode non-character";
    }
    i += length;
  }
  return "";
}

}  // namespace

std::string TopicLevel(const std::string& text) {
  // An empty level would put two slashes side by side in the topic.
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

std::string DefaultClientId(const std::string& platform_serial_number) {
  return "tessaro-" + TopicLevel(platform_serial_number);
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
  // Tested ahead of Utf8Problem, which would also refuse a NUL but report it as a general control
  // character.
  if (prefix.find('\0') != std::string::npos) return "the topic prefix holds a NUL character";
  // The broker closes the connection of a client that publishes to such a
  // topic: every connection would fail.
  const std::string text_problem = Utf8Problem(prefix);
  if (!text_problem.empty()) return "the topic prefix " + text_problem;
  if (prefix.front() == '$') return "a topic prefix may not start with '$'";
  // front() and back() need a non-empty string, which the first check has ensured.
  if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos) {
    return "the topic prefix has an empty level";
  }
  return "";
}

std::string CommandChildLevel(const std::string& topic, const std::string& root,
                              const std::string& suffix) {
  // The size test comes first because the later compare and substr calls rely on it: root and
  // suffix cannot overlap, and at least one character lies between them. With root "t/G/" and
  // suffix "/x", "t/G/A/x" has 7 characters against 6 and yields "A".
  if (root.empty() || topic.size() <= root.size() + suffix.size() ||
      topic.compare(0, root.size(), root) != 0 ||
      topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return "";
  }
  const std::string level = topic.substr(root.size(), topic.size() - root.size() - suffix.size());
  // A slash here means several levels, as in "A/B", so the topic does not name a single child.
  return level.find('/') == std::string::npos ? level : "";
}

std::string CommandResultSuffix(const std::string& child_level) {
  return child_level + "/config/result";
}

OutgoingMessage ToOutgoingMessage(const pb::SensorDataMessage& message) {
  OutgoingMessage outgoing;
  outgoing.topic_suffix = TopicLevel(message.serial_number()) + "/" + Kind(message);
  outgoing.payload = sensorctl::FormatSensorDataJson(message);
  // The same condition that makes Kind return "status"; the two must change together. A retained
  // message is handed to later subscribers at once, so they learn the child's last known state.
  outgoing.retain = message.feature() == pb::SENSOR_DATA_FEATURE_CHILD_DETECTION;
  // The serial number is passed on unaltered: "A/B" is published under "A_B" but stays "A/B" here.
  outgoing.serial_number = message.serial_number();
  outgoing.child_number = message.child_number();
  outgoing.timestamp = message.timestamp();
  outgoing.sensor_data = true;
  return outgoing;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
