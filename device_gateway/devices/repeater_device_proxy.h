// RepeaterDeviceProxy: converts the link report (rssi and lqi) that a
// repeater adds to the readings it relays. It holds no per-device state, so
// one process-wide instance serves every child device; Instance() is safe
// from any thread and the instance never changes after its creation.
#pragma once

#include "device_gateway/devices/sensor_proxy.h"

namespace tessaro_sensor_agent::gateway_protocol {

class RepeaterDeviceProxy final : public SensorProxy {
 public:
  static constexpr unsigned char kEventLink = 1;

  // The instance, created on first use; never destroyed.
  static RepeaterDeviceProxy& Instance();

  void SetDefaultConfiguration() override;
  // True for a register of this sensor id; changes nothing.
  bool SetConfiguration(const SensorRegister& reg) override;
  void Convert(const SensorRegister& reg, std::list<SensorData>& out) const override;

 private:
  RepeaterDeviceProxy() : SensorProxy(SensorId::kRepeaterDevice) {}
  static void Create();
};

}  // namespace tessaro_sensor_agent::gateway_protocol
