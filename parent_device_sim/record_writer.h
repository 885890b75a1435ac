// RecordWriter: writes one JSON line for every reading that the simulator
// sent, once its last part has been answered or given up, so that a test
// can compare what the applications received with what was sent. Each line
// is written whole with one write, and the file is truncated when opened.
// Event loop thread only.
//
// A line:
//   {"time":1700000123.456,"child":3,"serial":"SIMCHILD000003","node_id":103,
//    "timestamp":1700000123,"offline":false,"parts":1,"acknowledged":true,
//    "values":[{"sensor":"si7021","sensor_id":3,"register_id":3,"event":0,
//               "register":"606A1C6E","type":"temperature-value","value":21.37},...],
//    "events":[{"sensor":"adxl343","sensor_id":1,"register_id":1,"event":1,
//               "register":"","type":"single-tap-event","value":null}]}
// "time" is when the reading was finished (real Unix time), "timestamp" the
// measurement time that the SensorData payload carries, "register" the raw
// value text, "value" what the agent's conversion of the register gives
// (before corrections).
#pragma once

#include <string>

#include "device_gateway/platform/file.h"
#include "device_gateway/platform/no_copy.h"
#include "parent_device_sim/reading.h"

namespace tessaro_sensor_agent::parent_device_sim {

class RecordWriter : private NoCopy {
 public:
  // Creates or truncates the file; throws std::system_error.
  explicit RecordWriter(const std::string& path);

  // `time`: real Unix time in seconds; `parts`: SensorData messages used;
  // `acknowledged`: every part was answered.
  void Write(const Reading& reading, double time, unsigned int parts, bool acknowledged);

  // The JSON line of a reading, without the newline.
  static std::string Format(const Reading& reading, double time, unsigned int parts,
                            bool acknowledged);

 private:
  File file_;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
