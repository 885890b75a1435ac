/*
 * Keeps the chip's event, limits and correction, and turns its registers into lux or detection
 * records. SetConfiguration and GetConfiguration mirror each other, so the field order for an
 * event has to change in both. Convert picks the path from the register's own event and reads
 * neither the stored event nor the limits; of the stored state, only the correction affects a
 * reading.
 */
#include "device_gateway/devices/opt3001_proxy.h"

#include <limits>

#include "device_gateway/devices/register_value.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr const char* kUnsupportedEvent = "opt3001: unsupported event: ";
// The chip reports an overflow as all ones.
constexpr unsigned short kOverflow = 0xFFFF;

}  // namespace

void OPT3001Proxy::SetDefaultConfiguration() {
  EnablePeriodicMeasurement(true);
  event_id_ = kEventValue;
  upper_limit_ = 0;
  lower_limit_ = 0;
}

bool OPT3001Proxy::SetConfiguration(const SensorRegister& reg) {
  if (!IsForThisSensor(reg)) {
    return false;
  }
  // Decoding goes into copies, so an Error on the second field cannot leave one limit new and the
  // other old. Event 0 reads nothing, and the copies then write the present limits back.
  unsigned short upper = upper_limit_;
  unsigned short lower = lower_limit_;
  try {
    unsigned int pos = 0;
    switch (reg.event_id) {
      case kEventValue:
        break;
      case kEventHighIlluminance:
        ReadData(reg.value, pos, upper);
        ReadData(reg.value, pos, lower);
        break;
      case kEventLowIlluminance:
        ReadData(reg.value, pos, lower);
        ReadData(reg.value, pos, upper);
        break;
      default:
        return false;
    }
  } catch (const Error&) {
    return false;
  }
  EnablePeriodicMeasurement(PeriodicBitOf(reg));
  event_id_ = reg.event_id;
  upper_limit_ = upper;
  lower_limit_ = lower;
  return true;
}

SensorRegister OPT3001Proxy::GetConfiguration() const {
  SensorRegister reg;
  reg.id = ConfigurationId();
  switch (event_id_) {
    case kEventHighIlluminance:
      reg.event_id = event_id_;
      WriteData(reg.value, upper_limit_);
      WriteData(reg.value, lower_limit_);
      break;
    case kEventLowIlluminance:
      reg.event_id = event_id_;
      WriteData(reg.value, lower_limit_);
      WriteData(reg.value, upper_limit_);
      break;
    // Any other stored event is reported as event 0 with an empty value, so the limits do not
    // appear in that register.
    default:
      reg.event_id = kEventValue;
      break;
  }
  return reg;
}

void OPT3001Proxy::Convert(const SensorRegister& reg, std::list<SensorData>& out) const {
  switch (reg.event_id) {
    case kEventValue:
      ConvertValue(reg, out);
      return;
    case kEventHighIlluminance:
    case kEventLowIlluminance:
      ConvertEvent(reg, out);
      return;
    default:
      ThrowUnsupportedEvent(kUnsupportedEvent, reg.event_id);
  }
}

void OPT3001Proxy::ConvertValue(const SensorRegister& reg, std::list<SensorData>& out) const {
  RequireValueSize(reg, 2, kValueTooShort);
  unsigned int pos = 0;
  const unsigned short raw = ReadField<unsigned short>(reg.value, pos);
  double lux;
  if (raw == kOverflow) {
    lux = std::numeric_limits<double>::infinity();
  } else {
    // Raw 0x1234 has exponent 1 and mantissa 0x234 (564), which gives 2 * 564 / 100 = 11.28 lux.
    // The largest product, 32768 * 4094 for raw 0xFFFE, still fits in 32 bits.
    const unsigned int exponent = raw >> 12;
    const unsigned int mantissa = raw & 0x0FFFU;
    lux = static_cast<double>((1U << exponent) * mantissa) / 100.0;
    if (correction_enabled_) {
      lux += correction_;
    }
  }
  out.push_back(SensorData::Double(sensor_id(), SensorDataType::kIlluminanceValue, lux));
}

void OPT3001Proxy::ConvertEvent(const SensorRegister& reg, std::list<SensorData>& out) const {
  const SensorDataType type = reg.event_id == kEventHighIlluminance
                                  ? SensorDataType::kHighIlluminanceDetectionEvent
                                  : SensorDataType::kLowIlluminanceDetectionEvent;
  // The flag sits in the id and the value is not read, so an event register may have an empty
  // value. Id 0x1002 gives 1.0 and 0x2002 gives 0.0.
  const bool detected = (reg.id >> 12) == 1;
  out.push_back(SensorData::Double(sensor_id(), type, detected ? 1.0 : 0.0));
}

void OPT3001Proxy::SetCorrection(double value) {
  // The value outlives SetUsesCorrectionValue(false), which clears only the flag; switching the
  // flag on again applies the same correction.
  correction_ = value;
  correction_enabled_ = true;
}

void OPT3001Proxy::set_limits(unsigned short upper, unsigned short lower) {
  upper_limit_ = upper;
  lower_limit_ = lower;
}

}  // namespace tessaro_sensor_agent::gateway_protocol
