// ChildSettings: what a simulated child device runs with, as far as the
// simulation needs it: the measurement interval and tx power, and per chip
// whether it is measured periodically and which event it reports. They come
// from the configuration registers that the agent sends in a
// ChildDeviceConfigReply. Plain values; event loop thread only.
#pragma once

#include <list>

#include "device_gateway/gateway_protocol/sensor_id.h"
#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent::parent_device_sim {

struct ChipSettings {
  bool periodic = true;
  // 0: measured values only; otherwise the chip's event (ADXL343 1 tap,
  // 3 free fall; OPT3001 1 high, 2 low illuminance; MRMS501A 1 field).
  unsigned char event_id = 0;
  // OPT3001 thresholds in the chip's result-register format.
  unsigned short upper_limit = 0;
  unsigned short lower_limit = 0;
};

struct ChildSettings {
  static constexpr unsigned int kDefaultIntervalMs = 180000;
  // A shorter interval would flood the line; the agent never asks for one.
  static constexpr unsigned int kShortestIntervalMs = 1000;

  unsigned int interval_ms = kDefaultIntervalMs;  // 0: periodic measurement off
  signed char tx_power_dbm = 13;
  // Indexed by SensorId 1 to 6 (index 0 unused).
  ChipSettings chips[7];

  const ChipSettings& chip(gateway_protocol::SensorId id) const;
};

// Applies the registers of a configuration to `settings`. The child-device
// register (sensor id 0, event 0) carries the interval in ms (u32) and the
// tx power (s8); a chip register carries the periodic flag in bit 15 of its
// id, its event, and for OPT3001 events the limits. A register that does not
// decode, or names an unknown chip or event, is skipped. Returns false when
// something was skipped.
bool ApplyConfiguration(const std::list<gateway_protocol::SensorRegister>& registers,
                        ChildSettings& settings);

}  // namespace tessaro_sensor_agent::parent_device_sim
