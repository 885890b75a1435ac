/*
 * Keeps the accelerometer's tap and free-fall settings, encodes them as a configuration register,
 * and turns data registers into acceleration or event records. SetConfiguration and
 * GetConfiguration are the two directions of one layout, so a change to the fields of either must
 * be matched in the other. Conversion follows the event of the incoming register rather than the
 * configured event, and of the stored state it uses just the axis corrections. Those corrections
 * are kept apart from the configuration, so resetting or replacing the configuration leaves them
 * as they are.
 */
#include "device_gateway/devices/adxl343_proxy.h"

#include "device_gateway/devices/register_value.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr const char* kUnsupportedEvent = "adxl343: unsupported event: ";

// m/s² of one digit: 3.9 mg per digit; the order of the operations is part
// of the result's last bits.
double AccelerationOf(short raw) { return ((raw * 3.9) * 9.8) / 1000.0; }

}  // namespace

// The stored correction values survive switching off, but ConvertValue ignores them until the
// axis's own setter is called again; passing true does not bring them back.
void ADXL343Proxy::SetUsesCorrectionValue(bool uses) {
  uses_correction_ = uses;
  if (!uses) {
    x_correction_enabled_ = false;
    y_correction_enabled_ = false;
    z_correction_enabled_ = false;
  }
}

void ADXL343Proxy::SetDefaultConfiguration() {
  EnablePeriodicMeasurement(true);
  event_id_ = kEventValue;
  tap_threshold_ = 0;
  tap_duration_ = 0;
  free_fall_threshold_ = 0;
  free_fall_time_ = 0;
  tap_axes_ = kDefaultTapAxes;
}

bool ADXL343Proxy::SetConfiguration(const SensorRegister& reg) {
  if (!IsForThisSensor(reg)) {
    return false;
  }
  // Decoding goes into copies, so a value that ends too early throws before any member has changed
  // and the old configuration stays whole.
  unsigned char tap_threshold = tap_threshold_;
  unsigned char tap_duration = tap_duration_;
  unsigned char tap_axes = tap_axes_;
  unsigned char free_fall_threshold = free_fall_threshold_;
  unsigned char free_fall_time = free_fall_time_;
  try {
    unsigned int pos = 0;
    switch (reg.event_id) {
      case kEventValue:
        // Nothing to decode: the copies carry the present tap and free-fall settings through
        // unchanged.
        break;
      case kEventSingleTap:
        ReadData(reg.value, pos, tap_threshold);
        ReadData(reg.value, pos, tap_duration);
        ReadData(reg.value, pos, tap_axes);
        break;
      case kEventFreeFall:
        ReadData(reg.value, pos, free_fall_threshold);
        ReadData(reg.value, pos, free_fall_time);
        break;
      default:
        return false;
    }
  } catch (const Error&) {
    return false;
  }
  EnablePeriodicMeasurement(PeriodicBitOf(reg));
  event_id_ = reg.event_id;
  tap_threshold_ = tap_threshold;
  tap_duration_ = tap_duration;
  tap_axes_ = tap_axes;
  free_fall_threshold_ = free_fall_threshold;
  free_fall_time_ = free_fall_time;
  return true;
}

SensorRegister ADXL343Proxy::GetConfiguration() const {
  SensorRegister reg;
  reg.id = ConfigurationId();
  switch (event_id_) {
    case kEventSingleTap:
      reg.event_id = event_id_;
      WriteData(reg.value, tap_threshold_);
      WriteData(reg.value, tap_duration_);
      WriteData(reg.value, tap_axes_);
      // Fills the value up to four bytes, the same length as the free-fall value; SetConfiguration
      // does not read this byte.
      WriteData(reg.value, static_cast<unsigned char>(0));
      break;
    case kEventFreeFall:
      reg.event_id = event_id_;
      WriteData(reg.value, free_fall_threshold_);
      WriteData(reg.value, free_fall_time_);
      WriteData(reg.value, static_cast<unsigned short>(0));
      break;
    // Also covers an event ID given to set_event_id that has no layout here: it goes out as the
    // plain value event with an empty value.
    default:
      reg.event_id = kEventValue;
      break;
  }
  return reg;
}

void ADXL343Proxy::Convert(const SensorRegister& reg, std::list<SensorData>& out) const {
  switch (reg.event_id) {
    case kEventValue:
      ConvertValue(reg, out);
      return;
    case kEventSingleTap:
    case kEventFreeFall:
      ConvertEvent(reg, out);
      return;
    default:
      ThrowUnsupportedEvent(kUnsupportedEvent, reg.event_id);
  }
}

void ADXL343Proxy::ConvertValue(const SensorRegister& reg, std::list<SensorData>& out) const {
  // Eight bytes are the two skipped ones plus three 16-bit axis values.
  RequireValueSize(reg, 8, kValueTooShort);
  unsigned int pos = 0;
  SkipBytes(reg.value, pos, 2);
  short x;
  short y;
  short z;
  ReadData(reg.value, pos, x);
  ReadData(reg.value, pos, y);
  ReadData(reg.value, pos, z);
  double x_value = AccelerationOf(x);
  double y_value = AccelerationOf(y);
  double z_value = AccelerationOf(z);
  // Corrections are added after scaling, so they are in m/s²: 0.5 turns 9.78432 into 10.28432.
  // Each axis has its own switch.
  if (x_correction_enabled_) x_value += x_correction_;
  if (y_correction_enabled_) y_value += y_correction_;
  if (z_correction_enabled_) z_value += z_correction_;
  out.push_back(SensorData::Double(sensor_id(), SensorDataType::kAccelerationXAxisValue, x_value));
  out.push_back(SensorData::Double(sensor_id(), SensorDataType::kAccelerationYAxisValue, y_value));
  out.push_back(SensorData::Double(sensor_id(), SensorDataType::kAccelerationZAxisValue, z_value));
}

void ADXL343Proxy::ConvertEvent(const SensorRegister& reg, std::list<SensorData>& out) const {
  // Every event other than single tap becomes free fall here, so a direct caller must filter the
  // events as Convert does. The 0.0 is a placeholder; the record's type carries the message.
  const SensorDataType type = reg.event_id == kEventSingleTap ? SensorDataType::kSingleTapEvent
                                                              : SensorDataType::kFreeFallEvent;
  out.push_back(SensorData::Double(sensor_id(), type, 0.0));
}

void ADXL343Proxy::SetXCorrection(double value) {
  x_correction_ = value;
  x_correction_enabled_ = true;
}

void ADXL343Proxy::SetYCorrection(double value) {
  y_correction_ = value;
  y_correction_enabled_ = true;
}

void ADXL343Proxy::SetZCorrection(double value) {
  z_correction_ = value;
  z_correction_enabled_ = true;
}

// Stores the settings without selecting the event. GetConfiguration writes them only while the
// event ID is kEventSingleTap, so callers pair this with set_event_id; set_free_fall works the
// same way.
void ADXL343Proxy::set_single_tap(unsigned char threshold, unsigned char duration,
                                  unsigned char axes) {
  tap_threshold_ = threshold;
  tap_duration_ = duration;
  tap_axes_ = axes;
}

void ADXL343Proxy::set_free_fall(unsigned char threshold, unsigned char time) {
  free_fall_threshold_ = threshold;
  free_fall_time_ = time;
}

}  // namespace tessaro_sensor_agent::gateway_protocol
