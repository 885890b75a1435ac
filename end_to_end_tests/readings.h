// The readings of an end-to-end run in one form, whichever side printed
// them: the simulator's record file (what it sent, with the agent's
// conversion of every register before corrections) and the JSON lines of
// `tessaro-sensorctl monitor --json` (what arrived). Read by the test thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaro_sensor_agent::end_to_end {

// One converted value, named as the monitor names it ("si7021",
// "temperature").
struct ReadingValue {
  std::string product;
  std::string quantity;
  double value = 0.0;
};

struct ReadingEvent {
  std::string product;
  std::string type;
  int detected = -1;  // -1 none, 0 not detected, 1 detected
};

struct Reading {
  double finished_at = 0.0;  // record only: when the simulator had its last reply
  bool acknowledged = true;  // record only: false when the simulator gave it up
  int child_number = 0;
  std::string serial_number;
  long long timestamp = 0;
  bool logger_data = false;      // uploaded later (offline), not measured now
  bool child_detection = false;  // monitor only: a child going online or offline
  std::optional<double> rssi;
  std::optional<double> battery_voltage;
  std::vector<ReadingValue> values;
  std::vector<ReadingEvent> events;
  std::string line;  // the JSON line it came from, for messages
};

// The complete JSON lines of the file at `path` (a last line still being
// written is left out), each parsed by `parse`; lines that do not parse come
// back with an empty serial number and the line kept.
std::vector<Reading> ReadRecordFile(const std::string& path);
std::vector<Reading> ReadMonitorOutput(const std::string& path);

// Parses one line; nullopt when it is no JSON object of that kind.
std::optional<Reading> ParseRecordLine(const std::string& line);
std::optional<Reading> ParseMonitorLine(const std::string& line);

}  // namespace tessaro_sensor_agent::end_to_end
