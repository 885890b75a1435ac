// SensorData, one physical value or event that a sensor proxy produced from a
// register of a child device, and SensorDataType, the code that says what the
// record holds. Plain records kept in lists; the gateway thread produces them
// and maps them into service records (sensor_data_message_mapping.h).
#pragma once

#include <cstring>

#include "device_gateway/gateway_protocol/sensor_id.h"

namespace tessaro_sensor_agent::gateway_protocol {

enum class SensorDataType : unsigned short {
  kUnknown = 0,  // raw value of a sensor that has no proxy
  kRssi = 1,
  kBatteryVoltage = 2,
  kAccelerationXAxisValue = 3,
  kAccelerationYAxisValue = 4,
  kAccelerationZAxisValue = 5,
  kIlluminanceValue = 6,
  kTemperatureValue = 7,
  kHumidityValue = 8,
  kMagneticFieldDetectionValue = 9,
  kBatteryAlertEvent = 10,
  kSingleTapEvent = 11,
  kFreeFallEvent = 12,
  kHighIlluminanceDetectionEvent = 13,
  kLowIlluminanceDetectionEvent = 14,
  kMagneticFieldDetectionEvent = 15,
  kTemperatureAdjustment1Value = 16,
  kTemperatureAdjustment2Value = 17,
  kTemperatureAdjustment3Value = 18,
  kTemperatureAdjustment4Value = 19,
  kTemperatureAdjustment5Value = 20,
  kTemperatureAdjustment6Value = 21,
  kTemperatureAdjustment7Value = 22,
  kTemperatureAdjustment8Value = 23,
  kRepeaterRssi = 24,  // link quality seen by a repeater; printed "unknown"
  kRepeaterLqi = 25,
};

// The printed name of codes 1 to 23 ("rssi", "battery-voltage", ...,
// "temperature-adjustment-8-value"); "unknown" for every other code.
const char* ConvertSensorDataTypeToCString(SensorDataType type);

// One converted value. The 8 value bytes hold an unsigned integer for
// kUnknown, a signed integer for kRssi and a double for every other type;
// events without a value hold 0.
class SensorData {
 public:
  SensorData() = default;

  static SensorData Uint(SensorId sensor_id, SensorDataType type, unsigned long long value) {
    return SensorData(sensor_id, type, value);
  }
  static SensorData Int(SensorId sensor_id, SensorDataType type, long long value) {
    return SensorData(sensor_id, type, static_cast<unsigned long long>(value));
  }
  static SensorData Double(SensorId sensor_id, SensorDataType type, double value) {
    unsigned long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    return SensorData(sensor_id, type, bits);
  }

  SensorId sensor_id() const { return sensor_id_; }
  SensorDataType type() const { return type_; }
  unsigned long long uint_value() const { return bits_; }
  long long int_value() const { return static_cast<long long>(bits_); }
  double double_value() const {
    double value;
    std::memcpy(&value, &bits_, sizeof value);
    return value;
  }

 private:
  SensorData(SensorId sensor_id, SensorDataType type, unsigned long long bits)
      : sensor_id_(sensor_id), type_(type), bits_(bits) {}

  SensorId sensor_id_ = SensorId::kChildDevice;
  SensorDataType type_ = SensorDataType::kUnknown;
  unsigned long long bits_ = 0;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
