/*
 * Converts a four-byte register, temperature first and humidity second, into two records. Raw
 * values go through the integer formulas, then the enabled corrections, and humidity alone is
 * limited at the end. Configuration is just the periodic flag, handled by the base.
 */
#include "device_gateway/devices/si7021_proxy.h"

#include "device_gateway/devices/register_value.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr const char* kUnsupportedEvent = "si7021: unsupported event: ";

// The chip's formulas in 32-bit integer arithmetic (thousandths), with a
// signed subtraction so that small raw values give negative results. The two
// low bits of a raw value are status bits.
double TemperatureOf(unsigned short raw) {
  // Raw 0x667C (26236) gives 26236 * 21965 >> 13 = 70345, less 46850 is 23495, so 23.495 °C. The
  // largest product, 65532 * 21965, stays below 2^31.
  const unsigned int scaled = ((raw & 0xFFFCU) * 21965U) >> 13;
  return (static_cast<int>(scaled) - 46850) / 1000.0;
}

double HumidityOf(unsigned short raw) {
  // The same raw 26236 gives 50041, less 6000 is 44041, so 44.041 %RH. Raw 0 gives -6.0, which
  // Convert raises to 0.
  const unsigned int scaled = ((raw & 0xFFFCU) * 15625U) >> 13;
  return (static_cast<int>(scaled) - 6000) / 1000.0;
}

}  // namespace

void Si7021Proxy::SetUsesCorrectionValue(bool uses) {
  uses_correction_ = uses;
  if (!uses) {
    // Convert tests these two flags and not uses_correction_, so they have to be cleared here for
    // the corrections to stop.
    temperature_correction_enabled_ = false;
    humidity_correction_enabled_ = false;
  }
}

void Si7021Proxy::SetDefaultConfiguration() { EnablePeriodicMeasurement(true); }

void Si7021Proxy::Convert(const SensorRegister& reg, std::list<SensorData>& out) const {
  if (reg.event_id != 0) {
    ThrowUnsupportedEvent(kUnsupportedEvent, reg.event_id);
  }
  RequireValueSize(reg, 4, kValueTooShort);
  unsigned int pos = 0;
  const unsigned short raw_temperature = ReadField<unsigned short>(reg.value, pos);
  const unsigned short raw_humidity = ReadField<unsigned short>(reg.value, pos);
  double temperature = TemperatureOf(raw_temperature);
  if (temperature_correction_enabled_) {
    temperature += temperature_correction_;
  }
  double humidity = HumidityOf(raw_humidity);
  if (humidity_correction_enabled_) {
    humidity += humidity_correction_;
  }
  // The limits apply after the correction, so a correction cannot push the result out of range: 99
  // with a correction of 2 is reported as 100.
  if (humidity < 0.0) {
    humidity = 0.0;
  } else if (humidity > 100.0) {
    humidity = 100.0;
  }
  out.push_back(SensorData::Double(sensor_id(), SensorDataType::kTemperatureValue, temperature));
  out.push_back(SensorData::Double(sensor_id(), SensorDataType::kHumidityValue, humidity));
}

void Si7021Proxy::SetTemperatureCorrection(double value) {
  temperature_correction_ = value;
  temperature_correction_enabled_ = true;
}

void Si7021Proxy::SetHumidityCorrection(double value) {
  humidity_correction_ = value;
  humidity_correction_enabled_ = true;
}

}  // namespace tessaro_sensor_agent::gateway_protocol
