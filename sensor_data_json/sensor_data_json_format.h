// One SensorDataMessage as one JSON object on one line, for programs that
// read the monitor's or the history's output:
//
//   {"timestamp":1714564800,"time":"2024-05-01 12:00:00","serial_number":"SN0003",
//    "child_number":3,"node_type":"sensor","repeater_child_number":0,
//    "feature":"logger-data","rssi":-60,"battery_voltage":3.01,
//    "data":[{"product":"tmp117","quantity":"temperature","value":23.5,"unit":"°C"}],
//    "events":[{"product":"opt3001","type":"high-illuminance-detection","detected":true}]}
//
// A missing rssi or battery voltage, and values JSON cannot carry (NaN,
// infinity), are null. nlohmann::json writes the text: texts that came from
// outside (serial numbers) are escaped, and invalid UTF-8 in them becomes
// U+FFFD, so the line is always valid JSON. Stateless; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent::sensorctl {

// The object, members in the order above, for callers that embed it.
nlohmann::ordered_json SensorDataJson(
    const tessaro_sensor_grpc_service::SensorDataMessage& message);

// The object's text without a newline.
std::string FormatSensorDataJson(const tessaro_sensor_grpc_service::SensorDataMessage& message);

// Any JSON value's text on one line, invalid UTF-8 replaced.
std::string JsonText(const nlohmann::ordered_json& value);

}  // namespace tessaro_sensor_agent::sensorctl
