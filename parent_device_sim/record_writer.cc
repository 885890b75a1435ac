/*
 * Builds the JSON text of a reading by hand, appending to one string, and writes it to the file as
 * a line. Format makes the line without touching the file; Write adds the newline and does the
 * output. The registers are walked twice, once for the plain values and once for the events.
 */
#include "parent_device_sim/record_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gateway_protocol::SensorId;

void AppendString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned int>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// The shortest text that reads back as the same double.
void AppendNumber(std::string& out, double value) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[32];
  // 21.37 already reads back at 15 digits and stays short, while 0.1 + 0.2 needs 17 and becomes
  // 0.30000000000000004. 17 digits are enough for any finite double, so the text is right even
  // when the loop ends without a break.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  out += text;
}

void AppendRegisterValue(std::string& out, const EncodedRegister& encoded,
                         const IntendedValue& value) {
  // The mask keeps only the sensor part of the id for the name and sensor_id; register_id below
  // carries the id unmasked.
  const auto sensor = static_cast<SensorId>(encoded.reg.id & gateway_protocol::kSensorIdMask);
  out += "{\"sensor\":";
  AppendString(out, gateway_protocol::ConvertSensorIdToCString(sensor));
  out += ",\"sensor_id\":" + std::to_string(static_cast<unsigned int>(sensor));
  out += ",\"register_id\":" + std::to_string(encoded.reg.id);
  out += ",\"event\":" + std::to_string(encoded.reg.event_id);
  out += ",\"register\":";
  AppendString(out, ValueText(encoded.reg));
  out += ",\"type\":";
  AppendString(out, value.type);
  out += ",\"value\":";
  if (value.has_value) {
    AppendNumber(out, value.value);
  } else {
    out += "null";
  }
  out += '}';
}

// Writes the registers whose is_event equals `events`. A register with several values gives one
// entry for each, repeating its raw text, and one without values gives none. `first` spans both
// loops so that commas are right across registers.
void AppendList(std::string& out, const Reading& reading, bool events) {
  out += '[';
  bool first = true;
  for (const EncodedRegister& encoded : reading.registers) {
    if (encoded.is_event != events) continue;
    for (const IntendedValue& value : encoded.values) {
      if (!first) out += ',';
      first = false;
      AppendRegisterValue(out, encoded, value);
    }
  }
  out += ']';
}

}  // namespace

RecordWriter::RecordWriter(const std::string& path) {
  file_.Open(path.c_str(),
             OpenFlag::Write | OpenFlag::Create | OpenFlag::Truncate | OpenFlag::CloseOnExec,
             FilePermission::OwnerRead | FilePermission::OwnerWrite | FilePermission::GroupRead |
                 FilePermission::OthersRead);
}

std::string RecordWriter::Format(const Reading& reading, double time, unsigned int parts,
                                 bool acknowledged) {
  std::string line = "{\"time\":";
  // Rounded to milliseconds, so 1700000123.4564 is written as 1700000123.456.
  AppendNumber(line, std::round(time * 1000.0) / 1000.0);
  line += ",\"child\":" + std::to_string(reading.child_number);
  line += ",\"serial\":";
  AppendString(line, reading.serial_number);
  line += ",\"node_id\":" + std::to_string(reading.node_id);
  line += ",\"timestamp\":" + std::to_string(reading.timestamp);
  line += reading.offline ? ",\"offline\":true" : ",\"offline\":false";
  line += ",\"parts\":" + std::to_string(parts);
  line += acknowledged ? ",\"acknowledged\":true" : ",\"acknowledged\":false";
  line += ",\"values\":";
  AppendList(line, reading, false);
  line += ",\"events\":";
  AppendList(line, reading, true);
  line += '}';
  return line;
}

void RecordWriter::Write(const Reading& reading, double time, unsigned int parts,
                         bool acknowledged) {
  std::string line = Format(reading, time, parts, acknowledged);
  // Added before the write, so that the line and its end go out in the same call.
  line += '\n';
  try {
    file_.WriteBlock(line.data(), line.size());
  } catch (const std::exception& e) {
    // A full disk must not stop the simulation; the record just has a gap.
    WriteLog(LogLevel::kErr, "record line lost: %s", e.what());
  }
}

}  // namespace tessaro_sensor_agent::parent_device_sim
