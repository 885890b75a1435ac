/*
 * Builds the JSON object for one message by appending to a single string, front to back: the
 * header fields, then the data array, then the events array. Commas come from two places:
 * AppendJsonKey sets those between the keys of an object, while the loops in FormatSensorDataJson
 * set those between array elements. A missing reading, rssi or battery voltage stays visible as
 * null, but an event without a detection value lacks that key.
 */
#include "sensorctl/sensor_data_json_format.h"

#include <cmath>
#include <limits>

#include "common.pb.h"
#include "sensorctl/enum_names.h"
#include "sensorctl/json_text.h"
#include "sensorctl/sensor_names.h"
#include "sensorctl/time_text.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

constexpr std::int32_t kNoRssi = std::numeric_limits<std::int32_t>::min();

// Writes the bare value after the key's colon. null stands for a value that was not set, and also
// for a double that is NaN or infinite.
void AppendValue(std::string& out, const pb::SensorData& data) {
  switch (data.oneof_value_case()) {
    case pb::SensorData::kBoolValue:
      AppendJsonBool(out, data.bool_value());
      break;
    case pb::SensorData::kUintValue:
      AppendJsonUnsigned(out, data.uint_value());
      break;
    case pb::SensorData::kSintValue:
      AppendJsonInteger(out, data.sint_value());
      break;
    case pb::SensorData::kDoubleValue:
      AppendJsonDouble(out, data.double_value());
      break;
    default:
      out += "null";
  }
}

void AppendData(std::string& out, const pb::SensorData& data) {
  out += '{';
  AppendJsonKey(out, "product");
  AppendJsonString(out, ProductName(data.sensor().product_id()));
  AppendJsonKey(out, "quantity");
  AppendJsonString(out, QuantityName(data.sensor().device_class()));
  AppendJsonKey(out, "value");
  AppendValue(out, data);
  AppendJsonKey(out, "unit");
  AppendJsonString(out, QuantityUnit(data.sensor().device_class()));
  out += '}';
}

void AppendEvent(std::string& out, const pb::SensorEvent& event) {
  out += '{';
  AppendJsonKey(out, "product");
  AppendJsonString(out, ProductName(event.sensor().product_id()));
  AppendJsonKey(out, "type");
  AppendJsonString(out, EventTypeName(event.type()));
  // Without a detection value the key is absent, so a reader can tell an unknown state from a
  // false one.
  if (event.has_detection_event_value()) {
    AppendJsonKey(out, "detected");
    AppendJsonBool(out, event.detection_event_value().detected());
  }
  out += '}';
}

void AppendHeader(std::string& out, const pb::SensorDataMessage& message) {
  AppendJsonKey(out, "timestamp");
  AppendJsonInteger(out, message.timestamp());
  AppendJsonKey(out, "time");
  AppendJsonString(out, FormatLocalTime(message.timestamp()));
  AppendJsonKey(out, "serial_number");
  AppendJsonString(out, message.serial_number());
  AppendJsonKey(out, "child_number");
  AppendJsonInteger(out, message.child_number());
  AppendJsonKey(out, "node_type");
  AppendJsonString(out,
                   EnumShortName(*pb::NodeType_descriptor(), "NODE_TYPE_", message.node_type()));
  AppendJsonKey(out, "repeater_child_number");
  AppendJsonInteger(out, message.repeater_child_number());
  AppendJsonKey(out, "feature");
  AppendJsonString(out, FeatureName(message.feature()));
  AppendJsonKey(out, "rssi");
  // The mark is -2147483648; printed as a number it would pass for a measured strength.
  if (message.rssi() == kNoRssi) {
    out += "null";
  } else {
    AppendJsonInteger(out, message.rssi());
  }
  AppendJsonKey(out, "battery_voltage");
  // NaN, which the line format takes as no battery voltage, comes out as null here.
  AppendJsonDouble(out, message.battery_voltage());
}

}  // namespace

std::string FormatSensorDataJson(const pb::SensorDataMessage& message) {
  std::string out = "{";
  AppendHeader(out, message);
  AppendJsonKey(out, "data");
  out += '[';
  for (int i = 0; i < message.data_size(); ++i) {
    // An array element starts with a brace, not a key, so AppendJsonKey cannot place this comma.
    // Two readings give [{...},{...}] and none gives [].
    if (i > 0) out += ',';
    AppendData(out, message.data(i));
  }
  out += ']';
  AppendJsonKey(out, "events");
  out += '[';
  for (int i = 0; i < message.events_size(); ++i) {
    if (i > 0) out += ',';
    AppendEvent(out, message.events(i));
  }
  out += "]}";
  return out;
}

}  // namespace tessaro_sensor_agent::sensorctl
