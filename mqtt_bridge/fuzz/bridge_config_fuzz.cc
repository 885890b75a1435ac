// Fuzz target: what the MQTT bridge reads from its operator and what it
// makes of the radio network's texts. The first byte chooses:
//   0  "key NUL value": one option through ApplyOption and the set's check;
//      only std::invalid_argument and std::out_of_range may come out;
//   1  the rest as a configuration file through ApplyConfigFile; only
//      ConfigFileError may come out;
//   2  "prefix NUL serial NUL message": the topic builders. A topic level
//      is one plain level; a prefix that TopicPrefixProblem accepts makes
//      topics without wildcards; a reading's topic stays below the root in
//      one child level and its payload is a JSON object.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "mqtt_bridge/bridge_options.h"
#include "mqtt_bridge/config_file.h"
#include "mqtt_bridge/topics.h"

namespace {

namespace bridge = tessaro_sensor_agent::mqtt_bridge;

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "bridge_config_fuzz: %s\n", what);
    std::abort();
  }
}

// The part of `text` up to the next NUL from `at` on; `at` moves past it.
std::string NextPart(const std::string& text, std::size_t& at) {
  const std::size_t end = std::min(text.find('\0', at), text.size());
  std::string part = text.substr(std::min(at, text.size()), end - std::min(at, text.size()));
  at = end + 1;
  return part;
}

bool PlainLevel(const std::string& level) {
  if (level.empty()) return false;
  for (unsigned char c : level) {
    if (c == '/' || c == '+' || c == '#' || c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

bool NoWildcard(const std::string& topic) {
  return topic.find_first_of(std::string("+#\0", 3)) == std::string::npos;
}

void Options(const std::string& text) {
  std::size_t at = 0;
  const std::string key = NextPart(text, at);
  const std::string value = NextPart(text, at);
  bridge::BridgeOption option;
  try {
    bridge::ApplyOption(option, key, value);
    bridge::CheckOptionSet(option);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
}

void ConfigFile(const std::string& text) {
  static const std::string path = [] {
    char name[] = "/tmp/tessaro-bridge-config-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    Require(fd >= 0, "mkstemp failed");
    close(fd);
    return std::string(name);
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  bridge::BridgeOption option;
  try {
    bridge::ApplyConfigFile(option, path);
  } catch (const bridge::ConfigFileError&) {
  }
}

void Topics(const std::string& text) {
  std::size_t at = 0;
  const std::string prefix = NextPart(text, at);
  const std::string serial = NextPart(text, at);
  Require(PlainLevel(bridge::TopicLevel(serial)), "TopicLevel made no plain level");
  if (bridge::TopicPrefixProblem(prefix).empty()) {
    const std::string root = bridge::TopicRoot(prefix, serial);
    Require(root.compare(0, prefix.size(), prefix) == 0 && root.back() == '/',
            "root does not start with the prefix or end with a level");
    Require(NoWildcard(root), "root with a wildcard");
    Require(bridge::GatewayStatusTopic(prefix, serial) == root + "status",
            "gateway status topic not below the root");
  }
  tessaro_sensor_grpc_service::SensorDataMessage message;
  if (at >= text.size() || !message.ParseFromString(text.substr(at))) return;
  const auto outgoing = bridge::ToOutgoingMessage(message);
  const std::size_t slash = outgoing.topic_suffix.find('/');
  Require(slash != std::string::npos && PlainLevel(outgoing.topic_suffix.substr(0, slash)) &&
              NoWildcard(outgoing.topic_suffix),
          "reading topic not one child level below the root");
  const nlohmann::json payload = nlohmann::json::parse(outgoing.payload, nullptr, false);
  Require(!payload.is_discarded() && payload.is_object(), "payload is no JSON object");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      Options(text);
      break;
    case 1:
      ConfigFile(text);
      break;
    default:
      Topics(text);
      break;
  }
  return 0;
}
