/*
 * Turns the JSON body of a configuration or correction command into the typed setting, or throws
 * std::invalid_argument with a reason. Each field's value is first brought to text and then given
 * to the sensorctl parser for that option, so the limits and names live there and not here. Field
 * wraps each of these steps to put the field's name before the reason. A single bad or unknown
 * field refuses the whole body, so the caller gets no partial setting.
 */
#include "mqtt_bridge/config_command_body.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "sensor_data_json/number_text.h"
#include "service_clients/config_values.h"
#include "service_clients/correction_model.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

using Json = nlohmann::json;

// A number or a text, as the option's text.
std::string NumberText(const Json& value, const std::string& field) {
  // The parser stores whole numbers without a sign as unsigned, so 60 becomes "60" while -5 and
  // 1.5 fall through to the throw. A text is passed on as it is, for the option's parser to judge.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_string()) return value.get<std::string>();
  throw std::invalid_argument("'" + field + "': not a whole number");
}

std::string Text(const Json& value, const std::string& field) {
  if (!value.is_string()) throw std::invalid_argument("'" + field + "': not a text");
  return value.get<std::string>();
}

// A list of names, or one text with commas.
std::string ListText(const Json& value, const std::string& field) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) throw std::invalid_argument("'" + field + "': not a list of names");
  std::string text;
  for (const Json& name : value) {
    // ["a","b"] becomes "a,b", the form a text may have from the start. An element that is not a
    // text throws under the list's field name; an empty list gives an empty text.
    text += (text.empty() ? "" : ",") + Text(name, field);
  }
  return text;
}

std::string OnOffText(const Json& value, const std::string& field) {
  // true and false are shorthands for "on" and "off"; a number is refused by Text.
  if (value.is_boolean()) return value.get<bool>() ? "on" : "off";
  return Text(value, field);
}

// The reader's reason with the field's name.
template <typename Read>
auto Field(const std::string& field, Read&& read) {
  try {
    return read();
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    // The helpers above already name the field, so their reasons go on unchanged. A reason "too
    // small" from another reader becomes "'interval': too small". Exceptions of other types pass
    // through untouched.
    if (what.rfind("'" + field + "'", 0) == 0) throw;
    throw std::invalid_argument("'" + field + "': " + what);
  }
}

// The object of a command body, or the reason why not.
Json ParseObject(const std::string& body) {
  // With exceptions turned off, a syntax error gives a discarded value, so that it too is reported
  // as std::invalid_argument and not as the library's own type.
  const Json object = Json::parse(body, nullptr, false);
  if (object.is_discarded()) throw std::invalid_argument("not valid JSON");
  if (!object.is_object()) throw std::invalid_argument("not a JSON object");
  return object;
}

}  // namespace

sensorctl::ConfigChange ParseConfigCommandBody(const std::string& body) {
  const Json object = ParseObject(body);
  sensorctl::ConfigChange change;
  // Named, not bound: a lambda may not capture a structured binding (C++17).
  for (const auto& item : object.items()) {
    const std::string& field = item.key();
    const Json& value = item.value();
    if (field == "interval") {
      change.interval =
          Field(field, [&] { return sensorctl::ParseIntervalSeconds(NumberText(value, field)); });
    } else if (field == "tx-power") {
      change.tx_power =
          Field(field, [&] { return sensorctl::ParseTxPowerLevel(Text(value, field)); });
    } else if (field == "events") {
      change.events =
          Field(field, [&] { return sensorctl::ParseEventConfigList(ListText(value, field)); });
    } else if (field == "register-config") {
      change.register_config =
          Field(field, [&] { return sensorctl::ParseRegisterConfigText(Text(value, field)); });
    } else if (field == "periodic") {
      change.periodic = Field(field, [&] {
        return sensorctl::ParseOnOff(OnOffText(value, field), "periodic measurement");
      });
    } else {
      // Refused rather than skipped, so a misspelt field is not lost silently beside valid ones.
      throw std::invalid_argument("unknown field: '" + field + "'");
    }
  }
  // An empty object gets through the loop without an error and is stopped here.
  if (!change.HasChange()) {
    throw std::invalid_argument(
        "nothing to set: give interval, tx-power, events, register-config or periodic");
  }
  return change;
}

// Only quantity and offset are required; a sensor left out is derived from the quantity. The
// fields are collected first and checked together after the loop, so their order in the body does
// not matter.
CorrectionSetting ParseCorrectionCommandBody(const std::string& body) {
  const Json object = ParseObject(body);
  std::optional<tessaro_sensor_grpc_service::SensorDeviceProductId> sensor;
  std::optional<tessaro_sensor_grpc_service::SensorDeviceClass> quantity;
  std::optional<double> offset;
  // Named, not bound: a lambda may not capture a structured binding (C++17).
  for (const auto& item : object.items()) {
    const std::string& field = item.key();
    const Json& value = item.value();
    if (field == "sensor") {
      sensor = Field(field, [&] { return sensorctl::ParseCorrectionSensor(Text(value, field)); });
    } else if (field == "quantity") {
      quantity =
          Field(field, [&] { return sensorctl::ParseCorrectionQuantity(Text(value, field)); });
    } else if (field == "offset") {
      offset = Field(field, [&] {
        if (value.is_number()) {
          const double number = value.get<double>();
          // A JSON number is written back to text to go through the same check as a text: 2
          // becomes 2.0, and is read like "2.0".
          return sensorctl::ParseFiniteDouble(Json(number).dump(), "offset");
        }
        return sensorctl::ParseFiniteDouble(Text(value, field), "offset");
      });
    } else {
      throw std::invalid_argument("unknown field: '" + field + "'");
    }
  }
  // Has to precede the lines below, which dereference quantity and offset.
  if (!quantity || !offset) throw std::invalid_argument("a correction needs quantity and offset");
  // A failure is reported under "quantity", the field the sender did give.
  if (!sensor) sensor = Field("quantity", [&] { return sensorctl::ChipOfQuantity(*quantity); });
  // Run for a derived sensor as well as for a given one; a pair that does not fit is reported
  // under "sensor".
  Field("sensor", [&] {
    sensorctl::CheckChipQuantity(*sensor, *quantity);
    return 0;
  });
  return {*sensor, *quantity, *offset};
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
