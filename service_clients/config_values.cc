/*
 * Converts configuration values between the operator's text and the service's types. The Parse
 * functions throw std::invalid_argument for text they reject themselves, and leave number and enum
 * names to shared helpers. The interval functions work out what the agent will make of a value,
 * without changing what is stored, and the name functions turn enum values back into short text.
 */
#include "service_clients/config_values.h"

#include <cctype>
#include <limits>
#include <list>
#include <stdexcept>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/sensor_register.h"
#include "sensor_data_json/enum_names.h"
#include "sensor_data_json/number_text.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

constexpr char kTxPowerPrefix[] = "TX_POWER_LEVEL_";
constexpr char kEventConfigPrefix[] = "SENSOR_EVENT_CONFIG_";

// For " a b " first is 1 and the last kept character is at 3, so substr(1, 3) gives "a b"; inner
// blanks stay.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::uint32_t ParseIntervalSeconds(const std::string& text) {
  // The upper limit is that of the type, so the cast loses nothing. Values outside the agent's
  // range pass here and are left to IntervalWarning.
  return static_cast<std::uint32_t>(
      ParseUnsigned(text, 1, std::numeric_limits<std::uint32_t>::max(), "interval of measurement"));
}

std::uint32_t EffectiveIntervalSeconds(std::uint32_t seconds) {
  if (seconds < kMinIntervalSeconds) return kMinIntervalSeconds;
  if (seconds > kMaxIntervalSeconds) return kMaxIntervalSeconds;
  return seconds;
}

std::string IntervalWarning(std::uint32_t seconds) {
  const std::uint32_t effective = EffectiveIntervalSeconds(seconds);
  // An empty result means that there is nothing to warn about.
  if (effective == seconds) return "";
  return "interval of measurement " + std::to_string(seconds) + " s is " +
         (seconds < effective ? "below the least" : "above the most") + " the agent accepts (" +
         std::to_string(effective) + " s); it will use " + std::to_string(effective) + " s";
}

pb::TxPowerLevel ParseTxPowerLevel(const std::string& text) {
  return static_cast<pb::TxPowerLevel>(
      ParseEnumName(*pb::TxPowerLevel_descriptor(), kTxPowerPrefix, "tx power level", text));
}

std::string TxPowerLevelName(int level) {
  return EnumShortName(*pb::TxPowerLevel_descriptor(), kTxPowerPrefix, level);
}

std::vector<pb::SensorEventConfig> ParseEventConfigList(const std::string& text) {
  std::vector<pb::SensorEventConfig> configs;
  // Blank text and "none" both give an empty list; "none" is also what EventConfigListText writes
  // for one.
  if (Trimmed(text).empty() || Lower(Trimmed(text)) == "none") return configs;
  std::size_t start = 0;
  for (;;) {
    // For "a, b" the comma is at 1, giving "a"; start becomes 2, no comma follows, and the rest
    // trims to "b". An empty piece, as after a trailing comma, still goes to ParseEnumName. Order
    // and duplicates are kept.
    const std::size_t comma = text.find(',', start);
    const std::string name = Trimmed(text.substr(start, comma - start));
    configs.push_back(static_cast<pb::SensorEventConfig>(ParseEnumName(
        *pb::SensorEventConfig_descriptor(), kEventConfigPrefix, "event configuration", name)));
    if (comma == std::string::npos) return configs;
    start = comma + 1;
  }
}

std::string EventConfigName(int event_config) {
  return EnumShortName(*pb::SensorEventConfig_descriptor(), kEventConfigPrefix, event_config);
}

std::string EventConfigListText(const pb::ChildDeviceConfig& config) {
  std::string text;
  for (int event_config : config.event_configs()) {
    if (!text.empty()) text += ", ";
    text += EventConfigName(event_config);
  }
  return text.empty() ? "none" : text;
}

std::string ParseRegisterConfigText(const std::string& text) {
  std::string upper;
  for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.empty()) return upper;
  // The parsed registers are dropped; parsing only checks the text, which is returned in upper
  // case.
  std::list<gateway_protocol::SensorRegister> registers;
  unsigned int pos = 0;
  try {
    gateway_protocol::ReadData(upper, pos, registers);
  } catch (const gateway_protocol::Error& e) {
    throw std::invalid_argument("register configuration '" + text + "' is not a register list: " +
                                e.what() + " (at character " + std::to_string(pos) + ")");
  }
  // ReadData may stop before the end. With 12 characters and pos at 8, the message reports 4 left
  // over.
  if (pos != upper.size()) {
    throw std::invalid_argument(
        "register configuration '" + text + "' has " + std::to_string(upper.size() - pos) +
        " characters after its register list (at character " + std::to_string(pos) + ")");
  }
  return upper;
}

bool ParseOnOff(const std::string& text, const char* what) {
  // Case does not matter, but blanks are not trimmed, so " on" is refused.
  const std::string word = Lower(text);
  if (word == "on" || word == "yes" || word == "true" || word == "1") return true;
  if (word == "off" || word == "no" || word == "false" || word == "0") return false;
  throw std::invalid_argument(std::string(what) + " '" + text + "' is neither on nor off");
}

// The event and register configurations are left unset, so they print as "none".
pb::ChildDeviceConfig DefaultChildDeviceConfig(std::uint32_t child_number) {
  pb::ChildDeviceConfig config;
  config.set_child_number(child_number);
  config.set_interval_of_measurement(kDefaultIntervalSeconds);
  config.set_tx_power_level(pb::TX_POWER_LEVEL_HIGH);
  config.set_disable_periodic_measurement(false);
  return config;
}

}  // namespace tessaro_sensor_agent::sensorctl
