/*
 * Maps sensor and node codes to printed names held in string literals, so callers never free them.
 */
#include "device_gateway/gateway_protocol/sensor_id.h"

namespace tessaro_sensor_agent::gateway_protocol {

// Expects an id already masked with kSensorIdMask: 0x1005 gives "unknown", while its low 12 bits,
// 5, give "tmp117".
const char* ConvertSensorIdToCString(SensorId id) {
  switch (id) {
    case SensorId::kChildDevice:
      return "child-device";
    case SensorId::kAdxl343:
      return "adxl343";
    case SensorId::kOpt3001:
      return "opt3001";
    case SensorId::kSi7021:
      return "si7021";
    case SensorId::kMrms501a:
      return "mrms501a";
    case SensorId::kTmp117:
      return "tmp117";
    case SensorId::kAds1115Pb36:
      return "ads1115-pb36";
    case SensorId::kRepeaterDevice:
      return "repeater-device";
  }
  return "unknown";
}

const char* ConvertNodeTypeToCString(NodeType type) {
  return type == NodeType::kRepeater ? "repeater" : "sensor";
}

}  // namespace tessaro_sensor_agent::gateway_protocol
