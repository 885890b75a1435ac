// Codes of the sensor chips of a child device (SensorId, the low 12 bits of
// a register id) and of the kinds of child device (NodeType), with their
// printed names. Pure functions; any thread may call them.
#pragma once

namespace tessaro_sensor_agent::gateway_protocol {

enum class SensorId : unsigned short {
  kChildDevice = 0,  // the child device itself: radio, battery
  kAdxl343 = 1,      // accelerometer
  kOpt3001 = 2,      // illuminance sensor
  kSi7021 = 3,       // temperature and humidity sensor
  kMrms501a = 4,     // magnetic-field sensor
  kTmp117 = 5,       // temperature sensor
  kAds1115Pb36 = 6,  // analogue front end with PB36 temperature probe
  kRepeaterDevice = 0xFFE,
};

// Bits of a register id that carry the SensorId.
inline constexpr unsigned short kSensorIdMask = 0x0FFF;

// "child-device", "adxl343", "opt3001", "si7021", "mrms501a", "tmp117",
// "ads1115-pb36", "repeater-device", or "unknown" for any other code.
const char* ConvertSensorIdToCString(SensorId id);

// 1 is a repeater; every other value, 0 as decoded, is a sensor node.
enum class NodeType : unsigned char {
  kSensor = 0,
  kRepeater = 1,
};

// "repeater" for NodeType::kRepeater, "sensor" for every other value.
const char* ConvertNodeTypeToCString(NodeType type);

}  // namespace tessaro_sensor_agent::gateway_protocol
