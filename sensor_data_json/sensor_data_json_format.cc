/*
 * Turns a sensor message into JSON. SensorDataJson writes the top-level members and calls Data and
 * Event for each entry of the two lists; FormatSensorDataJson hands the finished object to
 * JsonText. ordered_json keeps members in the order of insertion, so the order of the assignments
 * is the order of the output.
 */
#include "sensor_data_json/sensor_data_json_format.h"

#include <limits>

#include "common.pb.h"
#include "sensor_data_json/enum_names.h"
#include "sensor_data_json/sensor_names.h"
#include "sensor_data_json/time_text.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;
using Json = nlohmann::ordered_json;

// The smallest int32 marks a reading without an rssi; SensorDataJson writes it as null.
constexpr std::int32_t kNoRssi = std::numeric_limits<std::int32_t>::min();

// nlohmann::json writes NaN and the infinities as null.
Json Value(const pb::SensorData& data) {
  switch (data.oneof_value_case()) {
    case pb::SensorData::kBoolValue:
      return data.bool_value();
    case pb::SensorData::kUintValue:
      return data.uint_value();
    case pb::SensorData::kSintValue:
      return data.sint_value();
    case pb::SensorData::kDoubleValue:
      return data.double_value();
    // A reading whose oneof was not set still gets a "value" member, as null.
    default:
      return nullptr;
  }
}

Json Data(const pb::SensorData& data) {
  Json object = Json::object();
  object["product"] = ProductName(data.sensor().product_id());
  object["quantity"] = QuantityName(data.sensor().device_class());
  object["value"] = Value(data);
  object["unit"] = QuantityUnit(data.sensor().device_class());
  return object;
}

Json Event(const pb::SensorEvent& event) {
  Json object = Json::object();
  object["product"] = ProductName(event.sensor().product_id());
  object["type"] = EventTypeName(event.type());
  // Events without a detection value have no "detected" member at all, rather than a false one.
  if (event.has_detection_event_value()) {
    object["detected"] = event.detection_event_value().detected();
  }
  return object;
}

}  // namespace

Json SensorDataJson(const pb::SensorDataMessage& message) {
  Json object = Json::object();
  object["timestamp"] = message.timestamp();
  object["time"] = FormatLocalTime(message.timestamp());
  object["serial_number"] = message.serial_number();
  object["child_number"] = message.child_number();
  object["node_type"] =
      EnumShortName(*pb::NodeType_descriptor(), "NODE_TYPE_", message.node_type());
  object["repeater_child_number"] = message.repeater_child_number();
  object["feature"] = FeatureName(message.feature());
  // Both branches are wrapped in Json because the conditional operator needs a common type.
  object["rssi"] = message.rssi() == kNoRssi ? Json(nullptr) : Json(message.rssi());
  object["battery_voltage"] = message.battery_voltage();
  // Fill this array before adding "events": ordered_json stores members in a vector, so a new
  // member may move the others and leave this reference dangling. Starting from Json::array()
  // makes an empty list print as [] instead of null.
  Json& data = object["data"] = Json::array();
  for (const pb::SensorData& value : message.data()) data.push_back(Data(value));
  Json& events = object["events"] = Json::array();
  for (const pb::SensorEvent& event : message.events()) events.push_back(Event(event));
  return object;
}

std::string FormatSensorDataJson(const pb::SensorDataMessage& message) {
  return JsonText(SensorDataJson(message));
}

std::string JsonText(const Json& value) {
  // An indent of -1 puts everything on one line, and the false leaves non-ASCII text such as "°C"
  // unescaped. The replace handler matters because the default one throws on invalid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tessaro_sensor_agent::sensorctl
