// ChildDevice::SetNextConfig from a database configuration: interval, tx
// power, periodic measurement, event configurations and the register text,
// each checked and logged on its own.
#include <list>

#include "device_gateway/devices/child_device.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/sensor_register.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;
using gateway_protocol::ADXL343Proxy;
using gateway_protocol::ChildDeviceProxy;
using gateway_protocol::MRMS501AProxy;
using gateway_protocol::OPT3001Proxy;

constexpr unsigned int kMinIntervalSeconds = 90;
constexpr unsigned int kMaxIntervalSeconds = 10800;

// Out-of-range seconds go to the nearer limit: 60 gives 90000 ms and 20000 gives 10800000 ms.
// Limiting before the multiplication also keeps the product from overflowing.
unsigned int IntervalMillisecondsOf(const pb::ChildDeviceConfig& config) {
  const unsigned int seconds = config.interval_of_measurement();
  if (seconds < kMinIntervalSeconds || seconds > kMaxIntervalSeconds) {
    WriteLog(LogLevel::kWarning, "interval of measurement: configuration value is invalid: %u",
             seconds);
    return (seconds < kMinIntervalSeconds ? kMinIntervalSeconds : kMaxIntervalSeconds) * 1000U;
  }
  return seconds * 1000U;
}

signed char TxPowerDbmOf(const pb::ChildDeviceConfig& config) {
  // Held as an int because a protobuf enum field can carry a number that has no enumerator; such a
  // level is logged and gets the same 13 dBm as HIGH.
  const int level = config.tx_power_level();
  switch (level) {
    case pb::TX_POWER_LEVEL_LOW:
      return 7;
    case pb::TX_POWER_LEVEL_MID:
      return 10;
    case pb::TX_POWER_LEVEL_HIGH:
      return 13;
    default:
      WriteLog(LogLevel::kWarning, "tx power level: configuration value is invalid: %d", level);
      return 13;
  }
}

// Only the threshold differs between the tap levels; the duration is fixed, and 7 equals
// kDefaultTapAxes. The chip proxy holds one event ID, so a later tap or free-fall entry in the
// same configuration replaces this selection.
void SetSingleTap(ChildDeviceProxy& proxy, unsigned char threshold) {
  proxy.adxl343().set_event_id(ADXL343Proxy::kEventSingleTap);
  proxy.adxl343().set_single_tap(threshold, 10, 7);
}

void SetFreeFall(ChildDeviceProxy& proxy, unsigned char time) {
  proxy.adxl343().set_event_id(ADXL343Proxy::kEventFreeFall);
  proxy.adxl343().set_free_fall(8, time);
}

void SetIlluminance(ChildDeviceProxy& proxy, unsigned char event_id, unsigned short upper,
                    unsigned short lower) {
  proxy.opt3001().set_event_id(event_id);
  proxy.opt3001().set_limits(upper, lower);
}

// Applies one SensorEventConfig value; false for a value without meaning.
// The limits are in the chip's result-register format.
bool ApplyEventConfig(ChildDeviceProxy& proxy, int value) {
  // In that format the top four bits are a power of two and the low twelve count hundredths of a
  // lux. 0x39C4 is 2500 * 2^3 * 0.01 = 200 lx, and 0x4EA6 is 3750 * 2^4 * 0.01 = 600 lx. The upper
  // limit is passed first.
  constexpr unsigned char kHigh = OPT3001Proxy::kEventHighIlluminance;
  constexpr unsigned char kLow = OPT3001Proxy::kEventLowIlluminance;
  switch (value) {
    case pb::SENSOR_EVENT_CONFIG_SINGLE_TAP_LOW:
      SetSingleTap(proxy, 32);
      return true;
    case pb::SENSOR_EVENT_CONFIG_SINGLE_TAP_MID:
      SetSingleTap(proxy, 64);
      return true;
    case pb::SENSOR_EVENT_CONFIG_SINGLE_TAP_HIGH:
      SetSingleTap(proxy, 128);
      return true;
    case pb::SENSOR_EVENT_CONFIG_FREE_FALL_50CM:
      SetFreeFall(proxy, 63);
      return true;
    case pb::SENSOR_EVENT_CONFIG_FREE_FALL_30CM:
      SetFreeFall(proxy, 48);
      return true;
    case pb::SENSOR_EVENT_CONFIG_HIGH_ILLUMINANCE_DETECTION_IN_OFFICE:
    case pb::SENSOR_EVENT_CONFIG_HIGH_ILLUMINANCE_DETECTION_IN_STADIUM:
      SetIlluminance(proxy, kHigh, 0x39C4, 0x09C4);  // 200 lx, 25 lx
      return true;
    case pb::SENSOR_EVENT_CONFIG_LOW_ILLUMINANCE_DETECTION_IN_OFFICE:
      SetIlluminance(proxy, kLow, 0x4EA6, 0x4C35);  // 600 lx, 500 lx
      return true;
    case pb::SENSOR_EVENT_CONFIG_LOW_ILLUMINANCE_DECTION_AT_SUNSET:
      SetIlluminance(proxy, kLow, 0x07D0, 0x01F4);  // 20 lx, 5 lx
      return true;
    case pb::SENSOR_EVENT_CONFIG_HIGH_ILLUMINANCE_DECTION_AT_SUNRISE:
      // The same 20 lx and 5 lx pair as at sunset; only the event, and so the direction watched,
      // differs.
      SetIlluminance(proxy, kHigh, 0x07D0, 0x01F4);
      return true;
    case pb::SENSOR_EVENT_CONFIG_MAGNETIC_FIELD_DETECTION:
      proxy.mrms501a().set_event_id(MRMS501AProxy::kEventDetection);
      return true;
    default:
      return false;
  }
}

// Entries apply in list order, so for one chip the last one decides the event. The bits only
// accumulate, which is why the caller clears event_configs first.
void ApplyEventConfigs(const pb::ChildDeviceConfig& config, ChildDeviceConfigSlot& slot) {
  for (const int value : config.event_configs()) {
    if (!ApplyEventConfig(slot.proxy, value)) {
      WriteLog(LogLevel::kWarning, "unknown sensor event: %d", value);
      // Leaving before the shift keeps an unknown value, which might be negative or too large to
      // shift by, out of the bit set.
      continue;
    }
    slot.event_configs |= std::uint64_t{1} << value;
  }
}

}  // namespace

// The order matters. The defaults come first because they switch periodic measurement back on and
// clear what an earlier build left. The register text comes after the event configurations, so its
// registers override them chip by chip; an ADXL343 register also brings its own periodic bit. The
// final text is encoded last, from the result of all steps. The slot's state is not touched.
void ChildDevice::SetNextConfig(const pb::ChildDeviceConfig& config) {
  ChildDeviceConfigSlot& slot = next_slot();
  slot.proxy.SetDefaultConfigurationAll();
  slot.event_configs = 0;
  slot.proxy.set_interval_of_measurement(IntervalMillisecondsOf(config));
  slot.proxy.set_tx_power_dbm(TxPowerDbmOf(config));
  slot.proxy.EnablePeriodicMeasurementAll(!config.disable_periodic_measurement());
  ApplyEventConfigs(config, slot);
  slot.register_config = config.sensor_register_config();
  ApplyRegisterConfig(slot);
  // Cleared first because WriteData appends to its target, and the slot may still hold the text of
  // an earlier configuration.
  slot.final_register_config.clear();
  gateway_protocol::WriteData(slot.final_register_config, slot.proxy.GetConfigurationList());
}

// Registers decoded before a fault in the text still apply.
void ChildDevice::ApplyRegisterConfig(ChildDeviceConfigSlot& slot) {
  if (slot.register_config.empty()) {
    return;
  }
  // Declared outside the try block so that the registers already decoded outlive the exception.
  std::list<gateway_protocol::SensorRegister> registers;
  try {
    unsigned int pos = 0;
    gateway_protocol::ReadData(slot.register_config, pos, registers);
  } catch (const gateway_protocol::Error&) {
    WriteLog(LogLevel::kWarning, "invalid sensor register configuration: %u",
             static_cast<unsigned int>(child_number_));
  }
  // The result is not used: a register that its proxy refuses is dropped, and the others still
  // take effect.
  slot.proxy.SetConfigurationList(registers);
}

}  // namespace tessaro_sensor_agent
