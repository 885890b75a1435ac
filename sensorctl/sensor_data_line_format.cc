/*
 * Turns one message into one line of text for the operator. FormatSensorDataLine writes the origin
 * of the message first, then gathers values and events into two lists, because the separators
 * between them depend on which list is empty. The helpers return finished pieces, and an absent
 * repeater, feature, unit, voltage or rssi is dropped together with its blanks and brackets. The
 * newline is added by FormatSensorData.
 */
#include "sensorctl/sensor_data_line_format.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "sensor_data_json/sensor_names.h"
#include "sensor_data_json/time_text.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// The agent's mark for a report without rssi.
constexpr std::int32_t kNoRssi = std::numeric_limits<std::int32_t>::min();

// Six significant digits: 23.456789 becomes 23.4568 and 1234567 becomes 1.23457e+06. Even a long
// result such as -1.23457e-300 takes 13 characters, well inside the buffer.
std::string Double(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string Join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}

// A serial number from the wire must not break the line apart.
std::string Printable(const std::string& text) {
  if (text.empty()) return "-";
  std::string printable = text;
  for (char& c : printable) {
    // The cast matters where char is signed: bytes from 0x80 up would count as negative and turn
    // into '?', which would spoil UTF-8 text.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return printable;
}

// The result starts with its own blank so that the caller can append it directly: logger-data
// gives ' [logger data]', and no feature gives nothing.
std::string FeatureMarker(int feature) {
  if (feature == pb::SENSOR_DATA_FEATURE_NONE) return "";
  std::string name = FeatureName(feature);
  for (char& c : name) c = c == '-' ? ' ' : c;
  return " [" + name + "]";
}

std::string DataItem(const pb::SensorData& data) {
  std::string item = QuantityName(data.sensor().device_class());
  // Several chips measure temperature; say which one this is.
  if (data.sensor().device_class() == pb::SENSOR_DEVICE_CLASS_TEMPERATURE) {
    item += "(" + ProductName(data.sensor().product_id()) + ")";
  }
  item += "=" + FormatSensorValue(data);
  const std::string unit = QuantityUnit(data.sensor().device_class());
  return unit.empty() ? item : item + " " + unit;
}

std::string EventItem(const pb::SensorEvent& event) {
  // A child detection reads as online or offline; the bare event name remains only when the
  // detection value is missing.
  if (event.type() == pb::SENSOR_EVENT_TYPE_CHILD_DETECTION) {
    if (!event.has_detection_event_value()) return "child detection";
    return event.detection_event_value().detected() ? "child online" : "child offline";
  }
  std::string item = EventTypeName(event.type());
  if (event.has_detection_event_value()) {
    item += event.detection_event_value().detected() ? " detected=true" : " detected=false";
  }
  return item;
}

std::vector<std::string> ValueItems(const pb::SensorDataMessage& message) {
  std::vector<std::string> items;
  for (const pb::SensorData& data : message.data()) items.push_back(DataItem(data));
  // NaN means that no voltage was reported. The item is left out, as is the rssi below when it
  // holds its mark, where the JSON output shows null.
  if (!std::isnan(message.battery_voltage())) {
    items.push_back("battery=" + Double(message.battery_voltage()) + " V");
  }
  if (message.rssi() != kNoRssi) items.push_back("rssi=" + std::to_string(message.rssi()) + " dBm");
  return items;
}

}  // namespace

std::string FormatSensorValue(const pb::SensorData& data) {
  switch (data.oneof_value_case()) {
    case pb::SensorData::kBoolValue:
      return data.bool_value() ? "true" : "false";
    case pb::SensorData::kUintValue:
      return std::to_string(data.uint_value());
    case pb::SensorData::kSintValue:
      return std::to_string(data.sint_value());
    case pb::SensorData::kDoubleValue:
      return Double(data.double_value());
    default:
      // Reached when no value was set; the JSON output has null in this place.
      return "none";
  }
}

std::string FormatSensorDataLine(const pb::SensorDataMessage& message) {
  std::string line = FormatLocalTime(message.timestamp()) + " child " +
                     std::to_string(message.child_number()) + " " +
                     Printable(message.serial_number());
  if (message.node_type() == pb::NODE_TYPE_REPEATER) line += " (repeater)";
  if (message.repeater_child_number() != 0) {
    line += " via repeater " + std::to_string(message.repeater_child_number());
  }
  line += FeatureMarker(message.feature()) + ":";
  const std::vector<std::string> values = ValueItems(message);
  std::vector<std::string> events;
  for (const pb::SensorEvent& event : message.events()) events.push_back(EventItem(event));
  if (!values.empty()) line += " " + Join(values);
  // With values the line goes on as 'rssi=-60 dBm; events: single-tap', without them as ': events:
  // single-tap'.
  if (!events.empty()) line += (values.empty() ? " events: " : "; events: ") + Join(events);
  if (values.empty() && events.empty()) line += " no values";
  return line;
}

}  // namespace tessaro_sensor_agent::sensorctl
