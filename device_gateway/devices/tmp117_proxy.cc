/*
 * Turns a two-byte register value into one temperature record, adding the stored correction while
 * it is switched on.
 */
#include "device_gateway/devices/tmp117_proxy.h"

#include "device_gateway/devices/register_value.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr const char* kUnsupportedEvent = "tmp117: unsupported event: ";
constexpr double kDegreesPerDigit = 0.0078125;  // 1/128 °C

}  // namespace

// Leaves the correction and its switch alone, so a reset to defaults keeps them.
void TMP117Proxy::SetDefaultConfiguration() { EnablePeriodicMeasurement(true); }

void TMP117Proxy::Convert(const SensorRegister& reg, std::list<SensorData>& out) const {
  if (reg.event_id != 0) {
    ThrowUnsupportedEvent(kUnsupportedEvent, reg.event_id);
  }
  RequireValueSize(reg, 2, kValueTooShort);
  unsigned int pos = 0;
  // The reading is signed: text 800C is 0x0C80 = 3200, thus 25.0 °C, and 0080 is -32768, thus
  // -256.0 °C.
  double temperature = ReadField<short>(reg.value, pos) * kDegreesPerDigit;
  if (correction_enabled_) {
    temperature += correction_;
  }
  out.push_back(SensorData::Double(sensor_id(), SensorDataType::kTemperatureValue, temperature));
}

void TMP117Proxy::SetCorrection(double value) {
  correction_ = value;
  correction_enabled_ = true;
}

}  // namespace tessaro_sensor_agent::gateway_protocol
