// One SensorDataMessage as one readable line for the operator:
//
//   2024-05-01 12:00:00 child 3 SN0003 [logger data]: acceleration-x=-9.78 m/s²,
//   temperature(tmp117)=23.5 °C, battery=3.01 V, rssi=-60 dBm; events: single-tap
//
// (on one line): local time, child number, serial number, the repeater the
// child reports through, a marker for the message's feature, every value
// with its unit, then the events by name. Stateless; any thread.
#pragma once

#include <string>

#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent::sensorctl {

// The line without its newline.
std::string FormatSensorDataLine(const tessaro_sensor_grpc_service::SensorDataMessage& message);

// A value as the line shows it: doubles with six significant digits.
std::string FormatSensorValue(const tessaro_sensor_grpc_service::SensorData& data);

}  // namespace tessaro_sensor_agent::sensorctl
