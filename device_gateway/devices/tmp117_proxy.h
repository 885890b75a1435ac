// TMP117Proxy: the temperature sensor of a child device (1/128 °C per
// digit), with one correction value. Called under the owner's serialisation
// (see sensor_proxy.h).
#pragma once

#include "device_gateway/devices/sensor_proxy.h"

namespace tessaro_sensor_agent::gateway_protocol {

class TMP117Proxy final : public SensorProxy {
 public:
  TMP117Proxy() : SensorProxy(SensorId::kTmp117) {}

  void SetUsesCorrectionValue(bool uses) override { correction_enabled_ = uses; }
  bool UsesCorrectionValue() const override { return correction_enabled_; }
  void SetDefaultConfiguration() override;
  void Convert(const SensorRegister& reg, std::list<SensorData>& out) const override;

  // Stores the correction (°C) and switches it on.
  void SetCorrection(double value);

 private:
  bool correction_enabled_ = false;
  double correction_ = 0.0;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
