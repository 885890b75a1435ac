// SimulatedChild: one child device of the simulated network: its identity
// (child number, node ID, serial number, sensor or repeater), its chips and
// settings, its place in the network (online, offline with a log of
// readings), and the readings it measures from its value model. Event loop
// thread only.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/sensor_id.h"
#include "device_gateway/platform/no_copy.h"
#include "parent_device_sim/child_settings.h"
#include "parent_device_sim/chip_encoders.h"
#include "parent_device_sim/random_source.h"
#include "parent_device_sim/reading.h"
#include "parent_device_sim/value_model.h"

namespace tessaro_sensor_agent::parent_device_sim {

struct ChildLayout {
  unsigned char child_number = 0;
  unsigned char node_id = 0;
  std::string serial_number;
  gateway_protocol::NodeType node_type = gateway_protocol::NodeType::kSensor;
  unsigned char repeater_child_number = 0;  // 0: talks to the parent directly
  std::vector<gateway_protocol::SensorId> chips;
  unsigned char firmware_major = 1;
  unsigned char firmware_minor = 2;
  Ads1115Calibration calibration;
};

class SimulatedChild : private NoCopy {
 public:
  // Readings logged while offline are kept up to this number (oldest go).
  static constexpr std::size_t kOfflineLogCapacity = 200;

  SimulatedChild(ChildLayout layout, RandomSource random, double start_time);

  const ChildLayout& layout() const { return layout_; }
  bool is_repeater() const { return layout_.node_type == gateway_protocol::NodeType::kRepeater; }
  ChildSettings& settings() { return settings_; }
  const ChildSettings& settings() const { return settings_; }

  // A periodic reading: rssi, battery voltage, the repeater's link quality
  // (repeaters) and every chip whose periodic measurement is on, sampled at
  // `time` (simulated) and stamped with `timestamp` (real Unix seconds).
  Reading MeasurePeriodic(double time, long long timestamp);
  // One event of a chip of this child (or a battery alert) with the rssi;
  // none for a device without events (a repeater).
  std::optional<Reading> MeasureEvent(double time, long long timestamp);

  bool online() const { return online_; }
  void set_online(bool online) { online_ = online; }
  // Keeps a reading measured while offline for the upload after rejoining.
  void Log(Reading reading);
  std::deque<Reading> TakeLog();

  // Configuration IDs for the state reports: what runs, and what comes.
  unsigned int current_config_id = 0;
  unsigned int next_config_id = 0;
  int last_rssi = 0;
  long long last_timestamp = 0;

  // Decisions about this child (going offline, splitting a reading).
  RandomSource& random() { return random_; }

 private:
  Reading NewReading(long long timestamp) const;
  std::optional<EncodedRegister> MeasureChip(gateway_protocol::SensorId chip, const Sample& sample);
  EncodedRegister ChipEvent(gateway_protocol::SensorId chip);

  ChildLayout layout_;
  RandomSource random_;
  ValueModel values_;
  ChildSettings settings_;
  bool online_ = false;
  // Where an OPT3001 stands against its thresholds: each event crosses one.
  bool illuminance_detected_ = false;
  std::deque<Reading> offline_log_;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
