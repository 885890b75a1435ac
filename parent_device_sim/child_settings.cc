/*
 * Applies the configuration registers sent to a simulated child to its settings.
 * ApplyConfiguration sends each register to the device or the chip handler by its masked sensor
 * id, and a handler that refuses one throws, which is caught per register. Both handlers decode
 * completely before they store, so a refused register leaves the earlier settings whole. The
 * registers are applied in list order, so a later one for the same chip overrides an earlier one.
 */
#include "parent_device_sim/child_settings.h"

#include <algorithm>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gateway_protocol::SensorId;
using gateway_protocol::SensorRegister;

constexpr unsigned short kPeriodicBit = 0x8000;

// The child device's own register: interval and tx power.
void ApplyChildDevice(const SensorRegister& reg, ChildSettings& settings) {
  if (reg.event_id != 0) throw gateway_protocol::Error("unsupported event");
  unsigned int pos = 0;
  unsigned int interval = 0;
  signed char tx_power = 0;
  // Each read moves pos on, so the order must match the register layout. Reading into locals first
  // means that a failure on the tx power does not leave a new interval behind.
  gateway_protocol::ReadData(reg.value, pos, interval);
  gateway_protocol::ReadData(reg.value, pos, tx_power);
  // Zero means off and must not be raised to the minimum; 1 to 999 become 1000, so 250 ends as
  // 1000.
  settings.interval_ms = interval == 0 ? 0 : std::max(interval, ChildSettings::kShortestIntervalMs);
  settings.tx_power_dbm = tx_power;
}

// The accepted ids need not be contiguous: ADXL343 takes 1 and 3 but not 2. Event 0, plain
// measured values, is accepted for each sensor.
bool IsKnownEvent(SensorId id, unsigned char event_id) {
  switch (id) {
    case SensorId::kAdxl343:
      return event_id == 0 || event_id == 1 || event_id == 3;
    case SensorId::kOpt3001:
      return event_id <= 2;
    case SensorId::kMrms501a:
      return event_id <= 1;
    default:
      return event_id == 0;
  }
}

void ApplyChip(SensorId id, const SensorRegister& reg, ChipSettings& chip) {
  if (!IsKnownEvent(id, reg.event_id)) throw gateway_protocol::Error("unsupported event");
  // Starts from the current settings, so limits that the register does not carry keep their old
  // values, for instance when OPT3001 goes back to event 0.
  ChipSettings next = chip;
  if (id == SensorId::kOpt3001 && reg.event_id != 0) {
    unsigned int pos = 0;
    unsigned short first = 0;
    unsigned short second = 0;
    gateway_protocol::ReadData(reg.value, pos, first);
    gateway_protocol::ReadData(reg.value, pos, second);
    // High detection sends the upper limit first, low detection the lower.
    next.upper_limit = reg.event_id == 1 ? first : second;
    next.lower_limit = reg.event_id == 1 ? second : first;
  }
  next.periodic = (reg.id & kPeriodicBit) != 0;
  next.event_id = reg.event_id;
  chip = next;
}

}  // namespace

const ChipSettings& ChildSettings::chip(SensorId id) const {
  // An id outside the array falls back to slot 0, which ApplyConfiguration does not write, so the
  // reference returned stays within the array.
  const auto index = static_cast<unsigned short>(id);
  return chips[index < 7 ? index : 0];
}

bool ApplyConfiguration(const std::list<SensorRegister>& registers, ChildSettings& settings) {
  bool all_applied = true;
  for (const SensorRegister& reg : registers) {
    const auto id = static_cast<SensorId>(reg.id & gateway_protocol::kSensorIdMask);
    const auto index = static_cast<unsigned short>(id);
    // The try block sits inside the loop so that one bad register does not stop those after it.
    try {
      if (id == SensorId::kChildDevice) {
        ApplyChildDevice(reg, settings);
      } else if (index >= 1 && index <= 6) {
        ApplyChip(id, reg, settings.chips[index]);
      } else if (id != SensorId::kRepeaterDevice) {
        // Repeater registers bypass this branch: they change nothing, yet they do not count as
        // skipped.
        all_applied = false;
      }
    } catch (const gateway_protocol::Error&) {
      all_applied = false;
    }
  }
  return all_applied;
}

}  // namespace tessaro_sensor_agent::parent_device_sim
