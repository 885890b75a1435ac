// ADS1115_PB36Proxy: the analogue front end with a PB36 temperature probe.
// Converts one register into a temperature, corrected by a two-point
// adjustment line, and the raw adjustment values. Has no configuration of its
// own beyond periodic measurement and takes no correction. Called under the
// owner's serialisation (see sensor_proxy.h).
#pragma once

#include "device_gateway/devices/sensor_proxy.h"

namespace tessaro_sensor_agent::gateway_protocol {

class ADS1115_PB36Proxy final : public SensorProxy {
 public:
  ADS1115_PB36Proxy() : SensorProxy(SensorId::kAds1115Pb36) {}

  void SetDefaultConfiguration() override;
  // Appends seven records: the temperature (NaN when it cannot be computed),
  // then the measured value, the sixth field, x1, x2, y1 and y2 as read.
  void Convert(const SensorRegister& reg, std::list<SensorData>& out) const override;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
