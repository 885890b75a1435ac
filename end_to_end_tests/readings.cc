/*
 * Turns JSON lines, from the simulator's record or from the monitor, into Reading objects that can
 * be compared field by field. ReadLines walks a file and hands each complete line to one of the
 * two line parsers. These parse the line into a protobuf Struct and pick fields out of it with
 * small look-up helpers, which give an empty, false or nullopt result for a field that is missing
 * or has another type. The record parser also renames types to the monitor's names, so that one
 * reading carries the same names from both sides.
 */
#include "end_to_end_tests/readings.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <fstream>
#include <functional>

namespace tessaro_sensor_agent::end_to_end {
namespace {

using google::protobuf::Struct;
using google::protobuf::Value;

// The pointer leads into `object`, so it is valid only while that Struct lives and stays
// unchanged.
const Value* Field(const Struct& object, const std::string& name) {
  const auto found = object.fields().find(name);
  return found == object.fields().end() ? nullptr : &found->second;
}

std::string Text(const Struct& object, const std::string& name) {
  const Value* value = Field(object, name);
  return value != nullptr && value->has_string_value() ? value->string_value() : std::string();
}

// A number, or a boolean as 0 or 1; nullopt for null and missing fields.
std::optional<double> Number(const Struct& object, const std::string& name) {
  const Value* value = Field(object, name);
  if (value == nullptr) return std::nullopt;
  // A number written as a JSON string is neither kind and ends as nullopt; it is not converted.
  if (value->kind_case() == Value::kNumberValue) return value->number_value();
  if (value->kind_case() == Value::kBoolValue) return value->bool_value() ? 1.0 : 0.0;
  return std::nullopt;
}

bool Flag(const Struct& object, const std::string& name) {
  const Value* value = Field(object, name);
  return value != nullptr && value->kind_case() == Value::kBoolValue && value->bool_value();
}

// List items that are not objects are skipped, and a missing field gives an empty vector. The
// pointers lead into `object`, which must outlive them.
std::vector<const Struct*> Objects(const Struct& object, const std::string& name) {
  std::vector<const Struct*> objects;
  const Value* list = Field(object, name);
  if (list == nullptr || !list->has_list_value()) return objects;
  for (const Value& item : list->list_value().values()) {
    if (item.has_struct_value()) objects.push_back(&item.struct_value());
  }
  return objects;
}

std::optional<Struct> ParseObject(const std::string& line) {
  Struct object;
  // A Struct stands for a JSON object, so an array, a bare number or a broken line fails here.
  if (!google::protobuf::util::JsonStringToMessage(line, &object).ok()) return std::nullopt;
  return object;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size check has to come first: for a shorter text the subtraction would wrap and compare
  // would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The monitor's name of a value type of the record: "acceleration-x-axis-value"
// is "acceleration-x", "temperature-value" is "temperature".
std::string QuantityName(std::string type) {
  // "-value" has to go first, because "acceleration-x-axis-value" ends in "-axis" only without it.
  // A type with neither ending, such as "rssi", stays as it is.
  if (EndsWith(type, "-value")) type.resize(type.size() - 6);
  if (EndsWith(type, "-axis")) type.resize(type.size() - 5);
  return type;
}

std::vector<Reading> ReadLines(
    const std::string& path,
    const std::function<std::optional<Reading>(const std::string&)>& parse) {
  std::vector<Reading> readings;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    // getline reaches the end of the file only when the line has no newline after it, so a
    // half-written line is dropped here and a finished last line is kept.
    if (file.eof()) break;  // no newline yet: the writer is still at it
    std::optional<Reading> reading = parse(line);
    // A line that does not parse still adds an element, so the result has one per complete line,
    // in the order of the file.
    if (!reading) {
      reading.emplace();
      reading->line = line;
    }
    readings.push_back(std::move(*reading));
  }
  return readings;
}

}  // namespace

std::optional<Reading> ParseRecordLine(const std::string& line) {
  const std::optional<Struct> object = ParseObject(line);
  if (!object) return std::nullopt;
  Reading reading;
  reading.line = line;
  reading.finished_at = Number(*object, "time").value_or(0.0);
  // A record without this field counts as not acknowledged, although a fresh Reading starts with
  // true.
  reading.acknowledged = Flag(*object, "acknowledged");
  reading.child_number = static_cast<int>(Number(*object, "child").value_or(0));
  reading.serial_number = Text(*object, "serial");
  // Struct numbers are doubles, which hold whole numbers exactly up to 2^53, so a timestamp in
  // that range survives the cast.
  reading.timestamp = static_cast<long long>(Number(*object, "timestamp").value_or(0));
  reading.logger_data = Flag(*object, "offline");
  for (const Struct* value : Objects(*object, "values")) {
    const std::string sensor = Text(*value, "sensor");
    const std::string type = Text(*value, "type");
    const std::optional<double> number = Number(*value, "value");
    // These two figures of the child device go to fields of their own, as in the monitor's lines,
    // and not into `values`. A null figure leaves the field empty.
    if (sensor == "child-device" && type == "rssi") {
      reading.rssi = number;
    } else if (sensor == "child-device" && type == "battery-voltage") {
      reading.battery_voltage = number;
    } else if (type.rfind("temperature-adjustment-", 0) != 0) {
      // Adjustment values reach only sinks that take them; the monitor does not.
      // The monitor names a repeater's link figures apart from the rssi of
      // the reading itself.
      const std::string quantity =
          sensor == "repeater-device" ? "link-" + QuantityName(type) : QuantityName(type);
      // For example, "rssi" of "repeater-device" becomes "link-rssi". A null value is stored as
      // 0.0 and looks the same as a measured zero.
      reading.values.push_back({sensor, quantity, number.value_or(0.0)});
    }
  }
  for (const Struct* event : Objects(*object, "events")) {
    std::string type = Text(*event, "type");
    if (EndsWith(type, "-event")) type.resize(type.size() - 6);
    const std::optional<double> value = Number(*event, "value");
    // The number is reduced to the three states of `detected`: 0 gives 0, any other number gives
    // 1, and a null or missing value gives -1.
    reading.events.push_back({Text(*event, "sensor"), type, value ? (*value != 0.0 ? 1 : 0) : -1});
  }
  return reading;
}

std::optional<Reading> ParseMonitorLine(const std::string& line) {
  const std::optional<Struct> object = ParseObject(line);
  if (!object) return std::nullopt;
  // The fields `finished_at` and `acknowledged` are not read from a monitor line and keep their
  // defaults, 0.0 and true.
  Reading reading;
  reading.line = line;
  reading.child_number = static_cast<int>(Number(*object, "child_number").value_or(0));
  reading.serial_number = Text(*object, "serial_number");
  reading.timestamp = static_cast<long long>(Number(*object, "timestamp").value_or(0));
  const std::string feature = Text(*object, "feature");
  // One text field selects both flags, so at most one of them is true, and any other feature
  // leaves both false.
  reading.logger_data = feature == "logger-data";
  reading.child_detection = feature == "child-detection";
  reading.rssi = Number(*object, "rssi");
  reading.battery_voltage = Number(*object, "battery_voltage");
  for (const Struct* data : Objects(*object, "data")) {
    reading.values.push_back(
        {Text(*data, "product"), Text(*data, "quantity"), Number(*data, "value").value_or(0.0)});
  }
  for (const Struct* event : Objects(*object, "events")) {
    const std::optional<double> detected = Number(*event, "detected");
    // Here the number is kept as it is, with a JSON true arriving as 1 and false as 0 through
    // Number.
    reading.events.push_back({Text(*event, "product"), Text(*event, "type"),
                              detected ? static_cast<int>(*detected) : -1});
  }
  return reading;
}

std::vector<Reading> ReadRecordFile(const std::string& path) {
  return ReadLines(path, ParseRecordLine);
}

std::vector<Reading> ReadMonitorOutput(const std::string& path) {
  return ReadLines(path, ParseMonitorLine);
}

}  // namespace tessaro_sensor_agent::end_to_end
