/*
 * Reads the TOML file and passes each top-level key through ApplyOption as if it were given as an
 * option, after OptionText has turned its value into the option's text. Every failure leaves as a
 * ConfigFileError that names the file.
 */
#include "mqtt_bridge/config_file.h"

#include "device_gateway/toml/toml.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

// The value as the option's text: strings as they are, integers in
// decimal, booleans as "true"/"false", an array of strings joined by commas.
std::string OptionText(const toml::Value& value) {
  switch (value.type()) {
    case toml::Value::STRING_TYPE:
      return value.asString();
    case toml::Value::INT_TYPE:
      return std::to_string(value.asInt());
    case toml::Value::BOOL_TYPE:
      return value.asBool() ? "true" : "false";
    case toml::Value::ARRAY_TYPE: {
      std::string text;
      // ["a", "b"] becomes "a,b", and an empty array the empty text.
      for (const toml::Value& element : value.asArray()) {
        if (!element.isString()) throw std::invalid_argument("an array of strings is expected");
        text += (text.empty() ? "" : ",") + element.asString();
      }
      return text;
    }
    default:
      throw std::invalid_argument(std::string("a ") + toml::typeName(value.type()) +
                                  " is no option value");
  }
}

}  // namespace

void ApplyConfigFile(BridgeOption& option, const std::string& path) {
  const toml::ParseResult result = toml::parseFile(path);
  if (!result.valid()) {
    throw ConfigFileError("configuration file '" + path + "': " + result.errorReason);
  }
  // Keys are applied one by one, so after an exception `option` may already hold the values of
  // earlier keys.
  for (const auto& [key, value] : result.value.asTable()) {
    try {
      // A file cannot name another file. The handler for out_of_range stands first, as
      // std::exception would catch it too and name the key twice.
      if (key == "config-file-path") throw std::out_of_range("unknown key: '" + key + "'");
      ApplyOption(option, key, OptionText(value));
    } catch (const std::out_of_range& e) {
      throw ConfigFileError("configuration file '" + path + "': " + e.what());
    } catch (const std::exception& e) {
      throw ConfigFileError("configuration file '" + path + "': '" + key + "': " + e.what());
    }
  }
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
