#include "device_gateway/devices/child_device.h"

#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent {

ChildDevice::ChildDevice(unsigned char child_number) : child_number_(child_number) {}

unsigned int ChildDevice::config_id() const {
  return (static_cast<unsigned int>(child_number_) << 16) | config_sequence_;
}

void ChildDevice::AdvanceConfigSequence() {
  // 0 is never used, so that an ID never equals (child number << 16).
  config_sequence_ =
      config_sequence_ == 0xFFFF ? 1 : static_cast<unsigned short>(config_sequence_ + 1);
}

void ChildDevice::SetNextConfig() {
  ChildDeviceConfigSlot& slot = next_slot();
  slot.proxy.SetDefaultConfigurationAll();
  slot.final_register_config.clear();
  gateway_protocol::WriteData(slot.final_register_config, slot.proxy.GetConfigurationList());
}

void ChildDevice::MakeNextConfigCurrent() {
  current_ = static_cast<unsigned char>(1 - current_);
  const ChildDeviceConfigSlot& now = current_slot();
  ChildDeviceConfigSlot& other = next_slot();
  // A copy rather than only the final text: should the parent device offer
  // and confirm the same configuration ID again, the slots then agree, and
  // neither the swap back nor the database record brings back the old
  // configuration.
  other.state = now.state;
  other.event_configs = now.event_configs;
  other.register_config = now.register_config;
  other.final_register_config = now.final_register_config;
  other.proxy.SetDefaultConfigurationAll();
  other.proxy.SetConfigurationList(now.proxy.GetConfigurationList());
  other.proxy.EnablePeriodicMeasurement(now.proxy.IsPeriodicMeasurementEnabled());
  other.proxy.set_interval_of_measurement(now.proxy.interval_of_measurement());
  other.proxy.set_tx_power_dbm(now.proxy.tx_power_dbm());
}

void ChildDevice::SetCorrectionConfig(
    const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig& config) {
  SetCorrectionConfig(current_slot().proxy, config);
  SetCorrectionConfig(next_slot().proxy, config);
}

}  // namespace tessaro_sensor_agent
