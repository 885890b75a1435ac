/*
 * Maps a record's type code to its printed name by direct table lookup. The table's order is the
 * enum's numbering, so a new name has to stand at the index of its code, with no gap before it.
 */
#include "device_gateway/devices/sensor_data.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// Indexed by the code; codes 24 and 25 have no printed name of their own.
constexpr const char* kSensorDataTypeNames[] = {
    "unknown",
    "rssi",
    "battery-voltage",
    "acceleration-x-axis-value",
    "acceleration-y-axis-value",
    "acceleration-z-axis-value",
    "illuminance-value",
    "temperature-value",
    "humidity-value",
    "magnetic-field-detection-value",
    "battery-alert-event",
    "single-tap-event",
    "free-fall-event",
    "high-illuminance-detection-event",
    "low-illuminance-detection-event",
    "magnetic-field-detection-event",
    "temperature-adjustment-1-value",
    "temperature-adjustment-2-value",
    "temperature-adjustment-3-value",
    "temperature-adjustment-4-value",
    "temperature-adjustment-5-value",
    "temperature-adjustment-6-value",
    "temperature-adjustment-7-value",
    "temperature-adjustment-8-value",
};

}  // namespace

const char* ConvertSensorDataTypeToCString(SensorDataType type) {
  const auto code = static_cast<unsigned int>(type);
  // The table has 24 entries, so 23 is the last code looked up; 24 and above end here. The strings
  // are literals, which the caller must not free.
  if (code >= sizeof kSensorDataTypeNames / sizeof kSensorDataTypeNames[0]) {
    return "unknown";
  }
  return kSensorDataTypeNames[code];
}

}  // namespace tessaro_sensor_agent::gateway_protocol
