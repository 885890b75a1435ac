// ChildDevice::SetCorrectionConfig: applies the correction entries of the
// database to the chip proxies of one configuration. Each entry is checked
// on its own; a wrong one is logged and skipped.
#include "device_gateway/devices/child_device.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;
using gateway_protocol::ChildDeviceProxy;
using gateway_protocol::SensorProxy;

// A chip that takes corrections: its name in the messages, its proxy, and
// the setter of the quantity of one device class (false for a class the
// chip does not measure).
struct CorrectionTarget {
  const char* name;
  SensorProxy& (*chip)(ChildDeviceProxy&);
  bool (*set)(ChildDeviceProxy&, pb::SensorDeviceClass, double);
};

bool SetAcceleration(ChildDeviceProxy& proxy, pb::SensorDeviceClass device_class, double value) {
  switch (device_class) {
    case pb::SENSOR_DEVICE_CLASS_ACCELERATION_X:
      proxy.adxl343().SetXCorrection(value);
      return true;
    case pb::SENSOR_DEVICE_CLASS_ACCELERATION_Y:
      proxy.adxl343().SetYCorrection(value);
      return true;
    case pb::SENSOR_DEVICE_CLASS_ACCELERATION_Z:
      proxy.adxl343().SetZCorrection(value);
      return true;
    default:
      return false;
  }
}

bool SetIlluminance(ChildDeviceProxy& proxy, pb::SensorDeviceClass device_class, double value) {
  if (device_class != pb::SENSOR_DEVICE_CLASS_ILLUMINANCE) return false;
  proxy.opt3001().SetCorrection(value);
  return true;
}

bool SetTemperatureHumidity(ChildDeviceProxy& proxy, pb::SensorDeviceClass device_class,
                            double value) {
  switch (device_class) {
    case pb::SENSOR_DEVICE_CLASS_TEMPERATURE:
      proxy.si7021().SetTemperatureCorrection(value);
      return true;
    case pb::SENSOR_DEVICE_CLASS_HUMIDITY:
      proxy.si7021().SetHumidityCorrection(value);
      return true;
    default:
      return false;
  }
}

bool SetTemperature(ChildDeviceProxy& proxy, pb::SensorDeviceClass device_class, double value) {
  if (device_class != pb::SENSOR_DEVICE_CLASS_TEMPERATURE) return false;
  proxy.tmp117().SetCorrection(value);
  return true;
}

const CorrectionTarget kAcceleration = {
    "acceleration sensor", [](ChildDeviceProxy& p) -> SensorProxy& { return p.adxl343(); },
    &SetAcceleration};
const CorrectionTarget kIlluminance = {
    "illuminance sensor", [](ChildDeviceProxy& p) -> SensorProxy& { return p.opt3001(); },
    &SetIlluminance};
const CorrectionTarget kTemperatureHumidity = {
    "temperature/humidity sensor", [](ChildDeviceProxy& p) -> SensorProxy& { return p.si7021(); },
    &SetTemperatureHumidity};
const CorrectionTarget kTemperature = {
    "temperature sensor", [](ChildDeviceProxy& p) -> SensorProxy& { return p.tmp117(); },
    &SetTemperature};

void ApplyTo(const CorrectionTarget& target, ChildDeviceProxy& proxy,
             const pb::SensorCorrectionConfig& entry) {
  if (entry.value_type() != pb::SENSOR_VALUE_TYPE_DOUBLE) {
    WriteLog(LogLevel::kWarning, "%s: correction value is invalid", target.name);
    return;
  }
  switch (entry.oneof_value_case()) {
    case pb::SensorCorrectionConfig::ONEOF_VALUE_NOT_SET:
      // No value: the chip's corrections are switched off, the stored values
      // stay.
      target.chip(proxy).SetUsesCorrectionValue(false);
      return;
    case pb::SensorCorrectionConfig::kDoubleValue:
      break;
    default:
      WriteLog(LogLevel::kWarning, "%s: correction value is invalid type: %d", target.name,
               static_cast<int>(entry.oneof_value_case()));
      return;
  }
  const pb::SensorDeviceClass device_class = entry.sensor().device_class();
  if (!target.set(proxy, device_class, entry.double_value())) {
    WriteLog(LogLevel::kWarning, "%s: correction value is invalid class: %d", target.name,
             static_cast<int>(device_class));
  }
}

}  // namespace

void ChildDevice::SetCorrectionConfig(ChildDeviceProxy& proxy,
                                      const pb::ChildDeviceSensorCorrectionConfig& config) {
  for (const pb::SensorCorrectionConfig& entry : config.sensor_correction_configs()) {
    // An entry without a sensor reads as the unknown product.
    const int product_id = entry.sensor().product_id();
    switch (product_id) {
      case pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343:
        ApplyTo(kAcceleration, proxy, entry);
        break;
      case pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001:
        ApplyTo(kIlluminance, proxy, entry);
        break;
      case pb::SENSOR_DEVICE_PRODUCT_ID_SI7021:
        ApplyTo(kTemperatureHumidity, proxy, entry);
        break;
      case pb::SENSOR_DEVICE_PRODUCT_ID_TMP117:
        ApplyTo(kTemperature, proxy, entry);
        break;
      case pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36:
        break;  // takes no correction
      default:
        WriteLog(LogLevel::kWarning, "unknown sensor configuration: %d", product_id);
        break;
    }
  }
}

}  // namespace tessaro_sensor_agent
