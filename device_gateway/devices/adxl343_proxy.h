// ADXL343Proxy: the accelerometer of a child device. Converts the three axis
// values (3.9 mg per digit, to m/s²) and the single-tap and free-fall events,
// and holds the tap and free-fall configuration and the per-axis corrections.
// Called under the owner's serialisation (see sensor_proxy.h).
#pragma once

#include "device_gateway/devices/sensor_proxy.h"

namespace tessaro_sensor_agent::gateway_protocol {

class ADXL343Proxy final : public SensorProxy {
 public:
  // Events of the chip's registers.
  static constexpr unsigned char kEventValue = 0;
  static constexpr unsigned char kEventSingleTap = 1;
  static constexpr unsigned char kEventFreeFall = 3;
  static constexpr unsigned char kDefaultTapAxes = 7;

  ADXL343Proxy() : SensorProxy(SensorId::kAdxl343) {}

  unsigned char GetEventId() const override { return event_id_; }
  // false also switches the three axis corrections off; true only sets the
  // flag.
  void SetUsesCorrectionValue(bool uses) override;
  bool UsesCorrectionValue() const override { return uses_correction_; }
  void SetDefaultConfiguration() override;
  // Event 0 carries no value; 1 (single tap) tap threshold, tap duration and
  // tap axes; 3 (free fall) free-fall threshold and time. Other events are
  // refused.
  bool SetConfiguration(const SensorRegister& reg) override;
  SensorRegister GetConfiguration() const override;
  void Convert(const SensorRegister& reg, std::list<SensorData>& out) const override;

  // Appends the x, y and z accelerations of an event-0 register.
  void ConvertValue(const SensorRegister& reg, std::list<SensorData>& out) const;
  // Appends the record of the single-tap or free-fall event.
  void ConvertEvent(const SensorRegister& reg, std::list<SensorData>& out) const;

  // Store the axis's correction (m/s²) and switch it on.
  void SetXCorrection(double value);
  void SetYCorrection(double value);
  void SetZCorrection(double value);

  unsigned char tap_threshold() const { return tap_threshold_; }
  unsigned char tap_duration() const { return tap_duration_; }
  unsigned char tap_axes() const { return tap_axes_; }
  unsigned char free_fall_threshold() const { return free_fall_threshold_; }
  unsigned char free_fall_time() const { return free_fall_time_; }
  void set_event_id(unsigned char event_id) { event_id_ = event_id; }
  void set_single_tap(unsigned char threshold, unsigned char duration, unsigned char axes);
  void set_free_fall(unsigned char threshold, unsigned char time);

 private:
  unsigned char event_id_ = kEventValue;
  unsigned char tap_threshold_ = 0;
  unsigned char tap_duration_ = 0;
  unsigned char free_fall_threshold_ = 0;
  unsigned char free_fall_time_ = 0;
  unsigned char tap_axes_ = kDefaultTapAxes;
  bool uses_correction_ = false;
  bool x_correction_enabled_ = false;
  bool y_correction_enabled_ = false;
  bool z_correction_enabled_ = false;
  double x_correction_ = 0.0;
  double y_correction_ = 0.0;
  double z_correction_ = 0.0;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
