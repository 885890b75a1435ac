/*
 * Decodes a repeater's link report into two records through one shared, stateless instance.
 * Instance() creates it on the first call, and the configuration methods store nothing, because a
 * setting made for one child device would show up in all the others.
 */
#include "device_gateway/devices/repeater_device_proxy.h"

#include <pthread.h>

#include "device_gateway/devices/register_value.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr const char* kUnsupportedEvent = "repeater-device: unsupported event: ";
constexpr const char* kTooShort = "repeater-device: sensor register's value is too short";

pthread_once_t instance_once = PTHREAD_ONCE_INIT;
RepeaterDeviceProxy* instance = nullptr;  // written once under instance_once

}  // namespace

RepeaterDeviceProxy& RepeaterDeviceProxy::Instance() {
  pthread_once(&instance_once, &RepeaterDeviceProxy::Create);
  // pthread_once returns only after Create has finished, in whichever thread ran it, so the
  // pointer is set and can be read without a lock.
  return *instance;
}

void RepeaterDeviceProxy::Create() {
  // Never deleted: conversions may use it until the process ends.
  instance = new RepeaterDeviceProxy();
}

void RepeaterDeviceProxy::SetDefaultConfiguration() {}

bool RepeaterDeviceProxy::SetConfiguration(const SensorRegister& reg) {
  return IsForThisSensor(reg);
}

void RepeaterDeviceProxy::Convert(const SensorRegister& reg, std::list<SensorData>& out) const {
  RequireValueSize(reg, 4, kTooShort);
  if (reg.event_id != kEventLink) {
    ThrowUnsupportedEvent(kUnsupportedEvent, reg.event_id);
  }
  unsigned int pos = 0;
  const signed char rssi = ReadField<signed char>(reg.value, pos);
  const unsigned char lqi = ReadField<unsigned char>(reg.value, pos);
  // All four bytes are read before the first push_back, so a bad digit in the unused ones throws
  // with `out` still untouched.
  SkipBytes(reg.value, pos, 2);
  out.push_back(SensorData::Double(sensor_id(), SensorDataType::kRepeaterRssi, rssi));
  out.push_back(SensorData::Double(sensor_id(), SensorDataType::kRepeaterLqi, lqi));
}

}  // namespace tessaro_sensor_agent::gateway_protocol
