// The operator's names for what a SensorDataMessage carries: chips
// (products), measured quantities (device classes) with their units, event
// types and message features. Plain functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "common.pb.h"
#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent::sensorctl {

// "adxl343", "ads1115-pb36", "repeater-device" ...; "unknown(<n>)" for
// numbers outside the schema.
std::string ProductName(int product_id);

// The quantity of a value: "acceleration-x", "illuminance",
// "temperature-adjustment-1", "link-rssi" (a repeater's link) ...
std::string QuantityName(int device_class);

// The unit of a value of `device_class`: "m/s²", "lx", "°C", "%RH", "dBm",
// or empty for counts and flags.
const char* QuantityUnit(int device_class);

// "single-tap", "free-fall", "high-illuminance-detection", "child-detection" ...
std::string EventTypeName(int type);

// "none", "logger-data", "child-detection", "adjustment".
std::string FeatureName(int feature);

// Comma-separated feature names; "" or "none" is the empty list.
std::vector<tessaro_sensor_grpc_service::SensorDataFeature> ParseFeatureList(
    const std::string& text);

// The name of a CurrentChildDeviceConfigState: "waiting", "completed" ...
std::string ConfigStateName(int state);

}  // namespace tessaro_sensor_agent::sensorctl
