/*
 * Supplies the behaviour that chips share: the periodic flag, the sensor check and the packing of
 * both into a configuration register's id. A derived proxy overrides what its chip adds, such as
 * events, limits or corrections.
 */
#include "device_gateway/devices/sensor_proxy.h"

namespace tessaro_sensor_agent::gateway_protocol {

SensorProxy::~SensorProxy() = default;

unsigned char SensorProxy::GetEventId() const { return 0; }

void SensorProxy::EnablePeriodicMeasurement(bool enable) { periodic_measurement_ = enable; }

bool SensorProxy::IsPeriodicMeasurementEnabled() const { return periodic_measurement_; }

void SensorProxy::SetUsesCorrectionValue(bool) {}

bool SensorProxy::UsesCorrectionValue() const { return false; }

bool SensorProxy::SetConfiguration(const SensorRegister& reg) {
  if (!IsForThisSensor(reg)) {
    return false;
  }
  EnablePeriodicMeasurement(PeriodicBitOf(reg));
  return true;
}

SensorRegister SensorProxy::GetConfiguration() const {
  SensorRegister reg;
  reg.id = ConfigurationId();
  // Virtual call: a chip that overrides only GetEventId() still gets its event into the register.
  reg.event_id = GetEventId();
  return reg;
}

bool SensorProxy::IsForThisSensor(const SensorRegister& reg) const {
  // The mask drops the flag bits, so id 0x8003 matches sensor 3 just as 0x0003 does.
  return (reg.id & kSensorIdMask) == static_cast<unsigned short>(sensor_id_);
}

bool SensorProxy::PeriodicBitOf(const SensorRegister& reg) {
  return (reg.id & kPeriodicMeasurementBit) != 0;
}

unsigned short SensorProxy::ConfigurationId() const {
  const auto id = static_cast<unsigned short>(sensor_id_);
  return IsPeriodicMeasurementEnabled() ? static_cast<unsigned short>(id | kPeriodicMeasurementBit)
                                        : id;
}

}  // namespace tessaro_sensor_agent::gateway_protocol
