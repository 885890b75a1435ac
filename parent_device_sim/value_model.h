// ValueModel: the physical world around one child device, sampled at
// simulated times: a slowly varying temperature and humidity, illuminance
// that follows the time of day, acceleration at rest, the state of a
// magnetic contact, the battery and the radio link. Deterministic for a
// given random source and sequence of sample times. Event loop thread only.
#pragma once

#include "parent_device_sim/random_source.h"

namespace tessaro_sensor_agent::parent_device_sim {

struct Sample {
  double celsius = 21.0;
  double relative_humidity = 45.0;
  double lux = 0.0;
  double acceleration[3] = {0.0, 0.0, 9.8};  // m/s², x y z
  bool magnetic_field = true;                // contact closed
  double battery_volts = 3.2;
  int rssi = -60;           // dBm at the receiving end
  int repeater_rssi = -55;  // a repeater's link to the parent device
  int repeater_lqi = 200;
};

class ValueModel {
 public:
  ValueModel(RandomSource random, double start_time);

  // Samples the world at `time` (simulated Unix seconds, not decreasing).
  // `tx_power_dbm` weakens or strengthens the link.
  Sample At(double time, int tx_power_dbm);

  // A magnetic contact that opens or closes (an event).
  bool ToggleMagneticField() { return magnetic_field_ = !magnetic_field_; }

 private:
  // A random walk that drifts back to 0: smooth, slow variation.
  double Drift(double& state, double step, double pull);

  RandomSource random_;
  double start_time_;
  double temperature_offset_;  // this room's climate
  double humidity_offset_;
  double light_factor_;  // how much daylight reaches the sensor
  double battery_start_;
  int rssi_base_;
  int repeater_rssi_base_;
  double temperature_walk_ = 0.0;
  double humidity_walk_ = 0.0;
  bool magnetic_field_ = true;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
