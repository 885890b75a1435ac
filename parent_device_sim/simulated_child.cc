/*
 * Turns one child's layout, settings and value model into readings made of encoded registers.
 * Periodic and event measurements take the same path: NewReading fills in the identity, the value
 * model is sampled at the simulated time, the rssi register goes in first, and last_rssi and
 * last_timestamp then keep the newest values. Event choices draw on the child's own random source.
 * Readings passed to Log wait in a bounded queue until TakeLog empties it.
 */
#include "parent_device_sim/simulated_child.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gateway_protocol::SensorId;

// Chip events (the configured event of the chip, or its usual one).
constexpr unsigned char kAdxl343SingleTap = 1;
constexpr unsigned char kAdxl343FreeFall = 3;
constexpr unsigned char kOpt3001High = 1;
constexpr unsigned char kOpt3001Low = 2;
constexpr unsigned char kMrms501aField = 1;
// A battery alert is rarer than a chip's event.
constexpr double kBatteryAlertShare = 0.1;

bool HasEvents(SensorId chip) {
  return chip == SensorId::kAdxl343 || chip == SensorId::kOpt3001 || chip == SensorId::kMrms501a;
}

}  // namespace

// Derives sources 1 and 2 from the given one, so that decisions about the child and its measured
// values do not draw from the same source.
SimulatedChild::SimulatedChild(ChildLayout layout, RandomSource random, double start_time)
    : layout_(std::move(layout)),
      random_(random.Derive(1)),
      values_(random.Derive(2), start_time) {}

Reading SimulatedChild::NewReading(long long timestamp) const {
  Reading reading;
  reading.child_number = layout_.child_number;
  reading.node_id = layout_.node_id;
  reading.serial_number = layout_.serial_number;
  reading.timestamp = timestamp;
  return reading;
}

Reading SimulatedChild::MeasurePeriodic(double time, long long timestamp) {
  const Sample sample = values_.At(time, settings_.tx_power_dbm);
  Reading reading = NewReading(timestamp);
  reading.registers.push_back(EncodeRssi(sample.rssi));
  reading.registers.push_back(EncodeBatteryVoltage(sample.battery_volts));
  if (is_repeater()) {
    reading.registers.push_back(EncodeRepeaterLink(sample.repeater_rssi, sample.repeater_lqi));
  }
  for (const SensorId chip : layout_.chips) {
    // A chip whose periodic measurement is off can still report through MeasureEvent, which does
    // not look at this setting.
    if (!settings_.chip(chip).periodic) continue;
    // A chip without an encoder yields nullopt and adds no register; the rest of the reading still
    // goes out.
    if (auto encoded = MeasureChip(chip, sample)) reading.registers.push_back(std::move(*encoded));
  }
  last_rssi = sample.rssi;
  last_timestamp = timestamp;
  return reading;
}

std::optional<EncodedRegister> SimulatedChild::MeasureChip(SensorId chip, const Sample& sample) {
  switch (chip) {
    case SensorId::kAdxl343:
      return EncodeAdxl343(sample.acceleration[0], sample.acceleration[1], sample.acceleration[2]);
    case SensorId::kOpt3001:
      return EncodeOpt3001(sample.lux);
    case SensorId::kSi7021:
      return EncodeSi7021(sample.celsius, sample.relative_humidity);
    case SensorId::kMrms501a:
      // Event 0 marks a plain periodic measurement here, while ChipEvent passes kMrms501aField.
      return EncodeMrms501a(0, sample.magnetic_field);
    case SensorId::kTmp117:
      return EncodeTmp117(sample.celsius);
    case SensorId::kAds1115Pb36:
      return EncodeAds1115Pb36(sample.celsius, layout_.calibration);
    default:
      return std::nullopt;
  }
}

std::optional<Reading> SimulatedChild::MeasureEvent(double time, long long timestamp) {
  // Returning before the sample is taken leaves last_rssi, last_timestamp and the random source
  // untouched.
  if (is_repeater()) return std::nullopt;
  std::vector<SensorId> candidates;
  for (const SensorId chip : layout_.chips) {
    if (HasEvents(chip)) candidates.push_back(chip);
  }
  const Sample sample = values_.At(time, settings_.tx_power_dbm);
  Reading reading = NewReading(timestamp);
  reading.registers.push_back(EncodeRssi(sample.rssi));
  // The empty test must come first: it forces a battery alert when no chip has events, and it
  // keeps size() - 1 below from wrapping around to a huge index.
  if (candidates.empty() || random_.Chance(kBatteryAlertShare)) {
    reading.registers.push_back(EncodeBatteryAlert());
  } else {
    const SensorId chip = candidates[random_.Range(0, candidates.size() - 1)];
    reading.registers.push_back(ChipEvent(chip));
  }
  last_rssi = sample.rssi;
  last_timestamp = timestamp;
  return reading;
}

EncodedRegister SimulatedChild::ChipEvent(SensorId chip) {
  const unsigned char configured = settings_.chip(chip).event_id;
  switch (chip) {
    case SensorId::kAdxl343:
      // Any configured value other than free fall, 0 for example, becomes a single tap.
      return EncodeAdxl343Event(configured == kAdxl343FreeFall ? kAdxl343FreeFall
                                                               : kAdxl343SingleTap);
    case SensorId::kOpt3001:
      // Each event is a crossing of the threshold, up or down.
      illuminance_detected_ = !illuminance_detected_;
      return EncodeOpt3001Event(configured == kOpt3001Low ? kOpt3001Low : kOpt3001High,
                                illuminance_detected_);
    default:
      // Only the MRMS501A gets here, because MeasureEvent picks from the chips that HasEvents
      // admits. A chip added there needs its own case, or it would be encoded as an MRMS501A.
      return EncodeMrms501a(kMrms501aField, values_.ToggleMagneticField());
  }
}

// Marks the reading as offline and drops the oldest ones beyond the capacity: after 201 calls with
// no TakeLog between them, the first is gone and 200 remain.
void SimulatedChild::Log(Reading reading) {
  reading.offline = true;
  offline_log_.push_back(std::move(reading));
  while (offline_log_.size() > kOfflineLogCapacity) offline_log_.pop_front();
}

std::deque<Reading> SimulatedChild::TakeLog() {
  std::deque<Reading> log;
  // The swap leaves the member empty, so each logged reading is handed out once, oldest first.
  log.swap(offline_log_);
  return log;
}

}  // namespace tessaro_sensor_agent::parent_device_sim
