/*
 * Turns a one-byte register into one record and holds the event the chip is configured for.
 * SetConfiguration stores that event and the base's periodic flag, and the inherited
 * GetConfiguration reads both back. Convert goes by the event of the register it is given, not by
 * the stored one.
 */
#include "device_gateway/devices/mrms501a_proxy.h"

#include "device_gateway/devices/register_value.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr const char* kUnsupportedEvent = "mrms501a: unsupported event: ";

}  // namespace

void MRMS501AProxy::SetDefaultConfiguration() {
  EnablePeriodicMeasurement(true);
  event_id_ = kEventValue;
}

bool MRMS501AProxy::SetConfiguration(const SensorRegister& reg) {
  if (!IsForThisSensor(reg)) {
    return false;
  }
  // Both checks precede the first assignment, so a refused register changes nothing.
  if (reg.event_id != kEventValue && reg.event_id != kEventDetection) {
    return false;
  }
  EnablePeriodicMeasurement(PeriodicBitOf(reg));
  event_id_ = reg.event_id;
  return true;
}

void MRMS501AProxy::Convert(const SensorRegister& reg, std::list<SensorData>& out) const {
  // The length comes first: an empty value is reported as such whatever the
  // event is.
  RequireValueSize(reg, 1, kValueTooShort);
  SensorDataType type;
  switch (reg.event_id) {
    case kEventValue:
      type = SensorDataType::kMagneticFieldDetectionValue;
      break;
    case kEventDetection:
      type = SensorDataType::kMagneticFieldDetectionEvent;
      break;
    default:
      // Never returns, so `type` is set whenever the record is built.
      ThrowUnsupportedEvent(kUnsupportedEvent, reg.event_id);
  }
  unsigned int pos = 0;
  const unsigned char raw = ReadField<unsigned char>(reg.value, pos);
  out.push_back(SensorData::Double(sensor_id(), type, raw == 0 ? 1.0 : 0.0));
}

}  // namespace tessaro_sensor_agent::gateway_protocol
