/*
 * Refuses client records whose fields hold values outside their allowed range, before they are
 * used. Small checks of one value are combined into checks of whole records, which run in field
 * order and stop at the first InvalidMessage thrown, so a client learns of one bad field at a
 * time. The functions keep no state and return normally when the record passes.
 */
#include "database_service/input_check.h"

#include "database_service/register_text_check.h"
#include "database_service/service_error.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// The caller passes the verdict of the enum's own IsValid; the value comes as a plain int so that
// a number without an enum name can still be reported.
void CheckEnum(bool valid, const char* field, int value) {
  if (!valid)
    throw InvalidMessage(std::string(field) + " is out of range: " + std::to_string(value));
}

void CheckSensor(const pb::Sensor& sensor) {
  CheckEnum(pb::SensorDeviceClass_IsValid(sensor.device_class()), "sensor.device_class",
            sensor.device_class());
  CheckEnum(pb::SensorDeviceProductId_IsValid(sensor.product_id()), "sensor.product_id",
            sensor.product_id());
}

void CheckCorrection(const pb::SensorCorrectionConfig& correction) {
  // An unset sensor is not refused as missing: protobuf then returns the default instance, and its
  // default numbers are checked.
  CheckSensor(correction.sensor());
  CheckEnum(pb::SensorValueType_IsValid(correction.value_type()), "value_type",
            correction.value_type());
}

}  // namespace

void CheckSerialNumber(const std::string& serial_number) {
  // An unset protobuf string reads as empty, so a missing serial number fails here too.
  if (serial_number.empty()) throw InvalidMessage("serial_number is empty");
}

void CheckChildNumber(std::uint32_t child_number) {
  // 1 and 255 pass, 0 and 256 throw.
  if (child_number < 1 || child_number > 255) {
    throw InvalidMessage("child_number is out of range: " + std::to_string(child_number));
  }
}

void CheckApplicationName(const std::string& name) {
  if (name.empty()) throw InvalidMessage("name is empty");
}

void CheckPlatformDevice(const pb::PlatformDevice& device) {
  CheckSerialNumber(device.serial_number());
}

void CheckParentDevice(const pb::ParentDevice& device) {
  CheckSerialNumber(device.serial_number());
}

void CheckChildDevice(const pb::ChildDevice& device) {
  CheckSerialNumber(device.serial_number());
  CheckEnum(pb::NodeType_IsValid(device.node_type()), "node_type", device.node_type());
}

void CheckChildDeviceConfig(const pb::ChildDeviceConfig& config) {
  CheckEnum(pb::TxPowerLevel_IsValid(config.tx_power_level()), "tx_power_level",
            config.tx_power_level());
  // Stops at the first unknown number; an empty list passes.
  for (int event_config : config.event_configs()) {
    CheckEnum(pb::SensorEventConfig_IsValid(event_config), "event_configs", event_config);
  }
  CheckRegisterListText("sensor_register_config", config.sensor_register_config());
}

void CheckSensorCorrectionConfig(const pb::ChildDeviceSensorCorrectionConfig& config) {
  CheckSerialNumber(config.serial_number());
  for (const pb::SensorCorrectionConfig& correction : config.sensor_correction_configs()) {
    CheckCorrection(correction);
  }
}

void CheckCurrentChildDeviceConfig(const pb::CurrentChildDeviceConfig& config) {
  CheckSerialNumber(config.serial_number());
  CheckEnum(pb::CurrentChildDeviceConfigState_IsValid(config.state()), "state", config.state());
  CheckChildDeviceConfig(config.child_device_config());
  // Checked under its own field name, so the error tells it from the register text inside
  // child_device_config.
  CheckRegisterListText("final_sensor_register_config", config.final_sensor_register_config());
}

}  // namespace tessaro_sensor_agent
