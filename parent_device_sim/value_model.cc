#include "parent_device_sim/value_model.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSecondsPerDay = 86400.0;
// Batteries lose about this much per simulated day.
constexpr double kBatteryVoltsPerDay = 0.004;

// Hours since local midnight, with fractions.
double LocalHourOf(double time) {
  const time_t seconds = static_cast<time_t>(std::floor(time));
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 12.0;
  return local.tm_hour + local.tm_min / 60.0 + (local.tm_sec + (time - std::floor(time))) / 3600.0;
}

}  // namespace

ValueModel::ValueModel(RandomSource random, double start_time)
    : random_(random),
      start_time_(start_time),
      temperature_offset_(random_.Uniform(-2.0, 2.0)),
      humidity_offset_(random_.Uniform(-8.0, 8.0)),
      light_factor_(random_.Uniform(0.4, 1.2)),
      battery_start_(random_.Uniform(3.05, 3.3)),
      rssi_base_(static_cast<int>(random_.Range(-82, -45))),
      repeater_rssi_base_(static_cast<int>(random_.Range(-70, -48))) {}

double ValueModel::Drift(double& state, double step, double pull) {
  state = state * (1.0 - pull) + random_.Normal(0.0, step);
  return state;
}

Sample ValueModel::At(double time, int tx_power_dbm) {
  Sample sample;
  const double hour = LocalHourOf(time);
  // Warmest in mid-afternoon, coolest before dawn.
  const double daily = 2.5 * std::sin(2.0 * kPi * (hour - 9.0) / 24.0);
  sample.celsius = 21.0 + temperature_offset_ + daily + Drift(temperature_walk_, 0.08, 0.05);
  // Warmer air holds the same water at a lower relative humidity.
  sample.relative_humidity = std::clamp(
      48.0 + humidity_offset_ - 1.8 * daily + Drift(humidity_walk_, 0.4, 0.05), 5.0, 95.0);
  // Daylight from 6 to 18 o'clock, lamps in the evening, a little at night.
  double lux = 3.0;
  if (hour >= 6.0 && hour <= 18.0)
    lux += 900.0 * light_factor_ * std::sin(kPi * (hour - 6.0) / 12.0);
  if (hour >= 17.0 && hour <= 23.0) lux += 250.0;
  sample.lux = std::max(0.0, lux * random_.Uniform(0.93, 1.07));
  // At rest: gravity on z and a little sensor noise.
  sample.acceleration[0] = random_.Normal(0.0, 0.04);
  sample.acceleration[1] = random_.Normal(0.0, 0.04);
  sample.acceleration[2] = random_.Normal(9.80, 0.04);
  sample.magnetic_field = magnetic_field_;
  const double days = std::max(0.0, time - start_time_) / kSecondsPerDay;
  sample.battery_volts = battery_start_ - kBatteryVoltsPerDay * days + random_.Normal(0.0, 0.005);
  sample.rssi = rssi_base_ + (tx_power_dbm - 13) + static_cast<int>(random_.Range(-3, 3));
  sample.repeater_rssi = repeater_rssi_base_ + static_cast<int>(random_.Range(-2, 2));
  sample.repeater_lqi = static_cast<int>(
      std::clamp<int64_t>(220 + (repeater_rssi_base_ + 60) * 2 + random_.Range(-10, 10), 0, 255));
  return sample;
}

}  // namespace tessaro_sensor_agent::parent_device_sim
