/*
 * Holds a child device's own settings, interval and tx power, together with its chip proxies, and
 * routes configuration registers to them. SetConfigurationList finds each register's proxy by
 * sensor ID through GetSensorProxy, and GetConfigurationList encodes the whole tree again in a
 * fixed order. The interval and tx power change only through their setters and the defaults, not
 * through a register. The repeater's proxy is a shared instance outside this tree, so the list and
 * "All" methods leave it out. A new chip has to be added to the lookup and to each of those
 * methods.
 */
#include "device_gateway/devices/child_device_proxy.h"

#include "device_gateway/devices/register_value.h"
#include "device_gateway/devices/repeater_device_proxy.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr const char* kUnsupportedEvent = "child device: unsupported event: ";
constexpr const char* kBatteryVoltageNotFound = "battery voltage value not found";
constexpr const char* kRssiNotFound = "rssi value not found";

}  // namespace

void ChildDeviceProxy::SetDefaultConfiguration() {
  EnablePeriodicMeasurement(true);
  interval_of_measurement_ms_ = kDefaultIntervalOfMeasurementMs;
  tx_power_dbm_ = kDefaultTxPowerDbm;
}

// Only checks that the value is long enough for an interval and a tx power. Both are read and
// discarded, so whoever copies a configuration through register lists must copy these two, and the
// periodic flag, separately, as ChildDevice::MakeNextConfigCurrent does.
bool ChildDeviceProxy::SetConfiguration(const SensorRegister& reg) {
  if (!IsForThisSensor(reg)) {
    return false;
  }
  try {
    unsigned int pos = 0;
    ReadField<unsigned int>(reg.value, pos);
    ReadField<signed char>(reg.value, pos);
  } catch (const Error&) {
    return false;
  }
  return true;
}

SensorRegister ChildDeviceProxy::GetConfiguration() const {
  SensorRegister reg;
  reg.id = static_cast<unsigned short>(sensor_id());
  reg.event_id = kEventNone;
  reg.value.reserve(16);
  // An interval of 0 tells the device that periodic measurement is off. The stored interval is
  // kept, so switching measurement on again restores it.
  WriteData(reg.value, IsPeriodicMeasurementEnabled() ? interval_of_measurement_ms_ : 0U);
  WriteData(reg.value, tx_power_dbm_);
  // These two fields fill the value up to eight bytes: 4 + 1 + 1 + 2.
  WriteData(reg.value, static_cast<unsigned char>(0));
  WriteData(reg.value, static_cast<unsigned short>(0));
  return reg;
}

void ChildDeviceProxy::Convert(const SensorRegister& reg, std::list<SensorData>& out) const {
  switch (reg.event_id) {
    case kEventNone:
      return;
    case kEventBatteryAlert:
      out.push_back(SensorData::Double(sensor_id(), SensorDataType::kBatteryAlertEvent, 0.0));
      return;
    case kEventBatteryVoltage:
      ConvertBatteryVoltage(reg, out);
      return;
    case kEventRssi:
      ConvertRssi(reg, out);
      return;
    default:
      ThrowUnsupportedEvent(kUnsupportedEvent, reg.event_id);
  }
}

void ChildDeviceProxy::ConvertBatteryVoltage(const SensorRegister& reg,
                                             std::list<SensorData>& out) const {
  // Two skipped bytes plus the 16-bit voltage. A raw value of 330 becomes 3.3 V.
  RequireValueSize(reg, 4, kBatteryVoltageNotFound);
  unsigned int pos = 0;
  SkipBytes(reg.value, pos, 2);
  const unsigned short raw = ReadField<unsigned short>(reg.value, pos);  // hundredths of a volt
  out.push_back(SensorData::Double(sensor_id(), SensorDataType::kBatteryVoltage, raw / 100.0));
}

void ChildDeviceProxy::ConvertRssi(const SensorRegister& reg, std::list<SensorData>& out) const {
  RequireValueSize(reg, 1, kRssiNotFound);
  unsigned int pos = 0;
  // The byte must be read as signed: 0xC8 is -56, not 200.
  const signed char raw = ReadField<signed char>(reg.value, pos);
  out.push_back(SensorData::Int(sensor_id(), SensorDataType::kRssi, raw));
}

// The pointer refers to a member of this object, or to the shared repeater instance, so callers
// must not delete it or keep it beyond this object's life. IDs cast from a register may match no
// enumerator; they fall out of the switch and give null.
SensorProxy* ChildDeviceProxy::GetSensorProxy(SensorId id) {
  switch (id) {
    case SensorId::kChildDevice:
      return this;
    case SensorId::kAdxl343:
      return &adxl343_;
    case SensorId::kOpt3001:
      return &opt3001_;
    case SensorId::kSi7021:
      return &si7021_;
    case SensorId::kMrms501a:
      return &mrms501a_;
    case SensorId::kTmp117:
      return &tmp117_;
    case SensorId::kAds1115Pb36:
      return &ads1115_pb36_;
    case SensorId::kRepeaterDevice:
      return &RepeaterDeviceProxy::Instance();
  }
  return nullptr;
}

bool ChildDeviceProxy::SetConfigurationList(const std::list<SensorRegister>& registers) {
  bool all_accepted = true;
  for (const SensorRegister& reg : registers) {
    // The register's ID can carry other bits beside the sensor number; the mask removes them
    // before the lookup.
    const auto id = static_cast<SensorId>(reg.id & kSensorIdMask);
    // Skipped without counting as refused: applying it would let one child's list change the
    // instance that all children share.
    if (id == SensorId::kRepeaterDevice) {
      continue;
    }
    SensorProxy* proxy = GetSensorProxy(id);
    if (proxy == nullptr || !proxy->SetConfiguration(reg)) {
      // The loop goes on after a refusal, so false means that at least one register was not taken,
      // not that nothing changed.
      all_accepted = false;
    }
  }
  return all_accepted;
}

std::list<SensorRegister> ChildDeviceProxy::GetConfigurationList() const {
  return {GetConfiguration(),
          adxl343_.GetConfiguration(),
          opt3001_.GetConfiguration(),
          si7021_.GetConfiguration(),
          mrms501a_.GetConfiguration(),
          tmp117_.GetConfiguration(),
          ads1115_pb36_.GetConfiguration()};
}

void ChildDeviceProxy::SetDefaultConfigurationAll() {
  SetDefaultConfiguration();
  adxl343_.SetDefaultConfiguration();
  opt3001_.SetDefaultConfiguration();
  si7021_.SetDefaultConfiguration();
  mrms501a_.SetDefaultConfiguration();
  tmp117_.SetDefaultConfiguration();
  ads1115_pb36_.SetDefaultConfiguration();
}

// Overwrites the flag of every chip, so a register that sets a single chip's flag has to be
// applied afterwards.
void ChildDeviceProxy::EnablePeriodicMeasurementAll(bool enable) {
  EnablePeriodicMeasurement(enable);
  adxl343_.EnablePeriodicMeasurement(enable);
  opt3001_.EnablePeriodicMeasurement(enable);
  si7021_.EnablePeriodicMeasurement(enable);
  mrms501a_.EnablePeriodicMeasurement(enable);
  tmp117_.EnablePeriodicMeasurement(enable);
  ads1115_pb36_.EnablePeriodicMeasurement(enable);
}

// Out-of-range values are limited silently. 0 becomes the minimum, so periodic measurement can
// only be stopped through its flag.
void ChildDeviceProxy::set_interval_of_measurement(unsigned int milliseconds) {
  if (milliseconds < kMinIntervalOfMeasurementMs) {
    milliseconds = kMinIntervalOfMeasurementMs;
  } else if (milliseconds > kMaxIntervalOfMeasurementMs) {
    milliseconds = kMaxIntervalOfMeasurementMs;
  }
  interval_of_measurement_ms_ = milliseconds;
}

// Limits silently too, so the power that GetConfiguration encodes lies between kMinTxPowerDbm and
// kMaxTxPowerDbm once set here.
void ChildDeviceProxy::set_tx_power_dbm(signed char dbm) {
  if (dbm < kMinTxPowerDbm) {
    dbm = kMinTxPowerDbm;
  } else if (dbm > kMaxTxPowerDbm) {
    dbm = kMaxTxPowerDbm;
  }
  tx_power_dbm_ = dbm;
}

}  // namespace tessaro_sensor_agent::gateway_protocol
