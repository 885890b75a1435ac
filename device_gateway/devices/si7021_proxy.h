// Si7021Proxy: the temperature and humidity sensor of a child device.
// Converts one register into °C and %RH (clamped to 0..100) and holds a
// correction for each quantity. Called under the owner's serialisation (see
// sensor_proxy.h).
#pragma once

#include "device_gateway/devices/sensor_proxy.h"

namespace tessaro_sensor_agent::gateway_protocol {

class Si7021Proxy final : public SensorProxy {
 public:
  Si7021Proxy() : SensorProxy(SensorId::kSi7021) {}

  // false also switches both corrections off; true only sets the flag.
  void SetUsesCorrectionValue(bool uses) override;
  bool UsesCorrectionValue() const override { return uses_correction_; }
  void SetDefaultConfiguration() override;
  void Convert(const SensorRegister& reg, std::list<SensorData>& out) const override;

  // Store the quantity's correction and switch it on.
  void SetTemperatureCorrection(double value);
  void SetHumidityCorrection(double value);

 private:
  bool uses_correction_ = false;
  bool temperature_correction_enabled_ = false;
  bool humidity_correction_enabled_ = false;
  double temperature_correction_ = 0.0;
  double humidity_correction_ = 0.0;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
