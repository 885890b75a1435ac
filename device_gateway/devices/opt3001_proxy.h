// OPT3001Proxy: the illuminance sensor of a child device. Converts its result
// register (exponent and mantissa) into lux and its high and low illuminance
// events, and holds the detection limits and one correction value. Called
// under the owner's serialisation (see sensor_proxy.h).
#pragma once

#include "device_gateway/devices/sensor_proxy.h"

namespace tessaro_sensor_agent::gateway_protocol {

class OPT3001Proxy final : public SensorProxy {
 public:
  static constexpr unsigned char kEventValue = 0;
  static constexpr unsigned char kEventHighIlluminance = 1;
  static constexpr unsigned char kEventLowIlluminance = 2;

  OPT3001Proxy() : SensorProxy(SensorId::kOpt3001) {}

  unsigned char GetEventId() const override { return event_id_; }
  void SetUsesCorrectionValue(bool uses) override { correction_enabled_ = uses; }
  bool UsesCorrectionValue() const override { return correction_enabled_; }
  void SetDefaultConfiguration() override;
  // Event 0 carries no value; 1 the upper then the lower limit; 2 the lower
  // then the upper limit (u16 each). Other events are refused.
  bool SetConfiguration(const SensorRegister& reg) override;
  SensorRegister GetConfiguration() const override;
  void Convert(const SensorRegister& reg, std::list<SensorData>& out) const override;

  // Appends the illuminance of an event-0 register; 0xFFFF is +infinity.
  void ConvertValue(const SensorRegister& reg, std::list<SensorData>& out) const;
  // Appends the detection event; detected when bits 12 to 15 of the id are 1.
  void ConvertEvent(const SensorRegister& reg, std::list<SensorData>& out) const;

  // Stores the correction (lux) and switches it on.
  void SetCorrection(double value);

  // The limits in the chip's result-register format.
  unsigned short upper_limit() const { return upper_limit_; }
  unsigned short lower_limit() const { return lower_limit_; }
  void set_event_id(unsigned char event_id) { event_id_ = event_id; }
  void set_limits(unsigned short upper, unsigned short lower);

 private:
  unsigned char event_id_ = kEventValue;
  bool correction_enabled_ = false;
  unsigned short upper_limit_ = 0;
  unsigned short lower_limit_ = 0;
  double correction_ = 0.0;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
