// MRMS501AProxy: the magnetic-field sensor of a child device. Converts its
// register into a detection value (event 0) or a detection event (event 1);
// a raw value of 0 means a field is detected. Called under the owner's
// serialisation (see sensor_proxy.h).
#pragma once

#include "device_gateway/devices/sensor_proxy.h"

namespace tessaro_sensor_agent::gateway_protocol {

class MRMS501AProxy final : public SensorProxy {
 public:
  static constexpr unsigned char kEventValue = 0;
  static constexpr unsigned char kEventDetection = 1;

  MRMS501AProxy() : SensorProxy(SensorId::kMrms501a) {}

  unsigned char GetEventId() const override { return event_id_; }
  void SetDefaultConfiguration() override;
  // Accepts events 0 and 1, without value.
  bool SetConfiguration(const SensorRegister& reg) override;
  void Convert(const SensorRegister& reg, std::list<SensorData>& out) const override;

  void set_event_id(unsigned char event_id) { event_id_ = event_id; }

 private:
  unsigned char event_id_ = kEventValue;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
