/*
 * Generates the children's traffic with timers that book their own successors, counting from the
 * planned due time so that late calls do not add up to drift. Readings go through Deliver, to the
 * sender while the child is online and into its log while it is away; Join sends that log later.
 * The other messages are encoded here and queued in the conversation. Start must run before timers
 * fire, since it sets the epoch that simulated time is counted from.
 */
#include "parent_device_sim/network_traffic.h"

#include "device_gateway/gateway_protocol/child_device_joined_payload.h"
#include "device_gateway/gateway_protocol/child_device_payloads.h"
#include "device_gateway/platform/log.h"
#include "parent_device_sim/child_settings.h"
#include "parent_device_sim/network_layout.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gateway_protocol::MessageType;

constexpr double kSecondsPerHour = 3600.0;
// How long a child stays away, in its own measurement intervals.
constexpr int kShortestAbsence = 3;
constexpr int kLongestAbsence = 8;
// Log levels of the children's records: mostly information, some warnings.
constexpr unsigned char kLogInfo = 6;
constexpr unsigned char kLogWarning = 4;

}  // namespace

NetworkTraffic::NetworkTraffic(const SimulatorOptions& options, Conversation& conversation,
                               Scheduler& scheduler, const SimClock& clock, ReadingSender& sender)
    : options_(options),
      conversation_(conversation),
      scheduler_(scheduler),
      clock_(clock),
      sender_(sender) {
  RandomSource random(options.seed);
  // Layout numbers stop at 64, so the stream derived with 100 is not shared with a child, whose
  // stream is derived with its own number.
  for (ChildLayout& layout : BuildNetworkLayout(options.children, random.Derive(100))) {
    // Read before the layout is moved into the child, since it serves as map key and random stream
    // as well.
    const unsigned char number = layout.child_number;
    // The children sit behind unique_ptr, so their addresses stay fixed while the map grows; the
    // timer callbacks hold references and pointers to them.
    children_.emplace(number,
                      std::make_unique<SimulatedChild>(std::move(layout), random.Derive(number),
                                                       clock.SimulatedTime(0)));
  }
}

SimulatedChild* NetworkTraffic::Find(unsigned char child_number) {
  const auto found = children_.find(child_number);
  return found == children_.end() ? nullptr : found->second.get();
}

void NetworkTraffic::Start(int64_t now) {
  // Only the first Start sets the epoch. A later one continues simulated time instead of going
  // back to its beginning.
  if (!started_) {
    started_ = true;
    epoch_ = now;
  }
  for (auto& [number, child] : children_) {
    // Joining comes first, so that the child is online and its ChildDeviceJoined is queued ahead
    // of its other messages.
    Join(*child);
    RandomSource& random = child->random();
    const unsigned int interval = child->settings().interval_ms;
    if (interval != 0) {
      // The first readings come early, spread over part of an interval.
      SchedulePeriodic(*child,
                       now + clock_.LoopSpan(interval / 1000.0 * random.Uniform(0.05, 0.5)));
    }
    const int64_t state_due = now + clock_.LoopSpan(random.Uniform(1.0, kStateInterval));
    scheduler_.At(state_due, [this, c = child.get(), state_due] { OnState(*c, state_due); });
    ScheduleRandom(*child, now, options_.event_rate, &NetworkTraffic::OnEvent);
    ScheduleRandom(*child, now, kLogRate, &NetworkTraffic::OnLogRecord);
    ScheduleRandom(*child, now, kErrorRate, &NetworkTraffic::OnError);
  }
}

void NetworkTraffic::Stop() {
  // Only the flag changes; no ChildDeviceOfflined is queued. A reading taken from now on goes into
  // the child's log, which the Join of the next Start sends.
  for (auto& [number, child] : children_) child->set_online(false);
  timers_.clear();
}

// Overwrites the stored timer without cancelling it, so the previous one must have fired or been
// cancelled already. The identifier is kept for Apply, which has to replace the timer when the
// interval changes.
void NetworkTraffic::SchedulePeriodic(SimulatedChild& child, int64_t due) {
  timers_[child.layout().child_number].periodic =
      scheduler_.At(due, [this, &child, due] { OnPeriodic(child, due); });
}

void NetworkTraffic::ScheduleRandom(SimulatedChild& child, int64_t after, double rate,
                                    void (NetworkTraffic::*action)(SimulatedChild&, int64_t)) {
  // A rate of zero ends the chain, and it must not reach the division below. The rate is per hour:
  // 12 gives 3600 / 12 = 300 seconds as the argument for the random gap.
  if (rate <= 0.0) return;
  const int64_t due = after + clock_.LoopSpan(child.random().Exponential(kSecondsPerHour / rate));
  scheduler_.At(due, [this, &child, due, action] { (this->*action)(child, due); });
}

void NetworkTraffic::OnPeriodic(SimulatedChild& child, int64_t due) {
  const unsigned int interval = child.settings().interval_ms;
  // The interval is read afresh on each call, and zero books no further reading. The child
  // measures while offline too, which is what fills its log.
  if (interval != 0) SchedulePeriodic(child, due + clock_.LoopSpan(interval / 1000.0));
  Reading reading = child.MeasurePeriodic(SimulatedTime(due), clock_.UnixSeconds());
  // Decided before Deliver, so the reading just taken is the first to land in the log when the
  // child goes away.
  if (child.online() && child.random().Chance(options_.offline_rate)) {
    GoOffline(child, due);
  }
  Deliver(child, std::move(reading));
}

void NetworkTraffic::OnEvent(SimulatedChild& child, int64_t due) {
  // The next event is booked whether or not this one yields a reading, so an empty result does not
  // end the chain.
  ScheduleRandom(child, due, options_.event_rate, &NetworkTraffic::OnEvent);
  if (auto reading = child.MeasureEvent(SimulatedTime(due), clock_.UnixSeconds())) {
    Deliver(child, std::move(*reading));
  }
}

void NetworkTraffic::Deliver(SimulatedChild& child, Reading reading) {
  if (!child.online()) {
    child.Log(std::move(reading));
    return;
  }
  unsigned int parts = 1;
  // Three registers are the minimum because the reading may be split into three parts, which
  // leaves at least one register for each.
  if (reading.registers.size() >= 3 && child.random().Chance(kSplitShare)) {
    parts = static_cast<unsigned int>(child.random().Range(2, 3));
  }
  sender_.Send(std::move(reading), parts);
}

void NetworkTraffic::GoOffline(SimulatedChild& child, int64_t due) {
  const unsigned char number = child.layout().child_number;
  WriteLog(LogLevel::kNotice, "child %u goes offline", number);
  child.set_online(false);
  gateway_protocol::ChildDeviceOfflinedPayload payload;
  payload.node_id = child.layout().node_id;
  std::string text;
  WriteData(text, payload);
  Enqueue(MessageType::kChildDeviceOfflined, std::move(text));
  const unsigned int interval = child.settings().interval_ms;
  // A child without periodic readings has no interval to scale by, so the state interval stands
  // in. With an interval of 60000 ms the absence lasts 180 to 480 simulated seconds.
  const double interval_seconds = interval != 0 ? interval / 1000.0 : kStateInterval;
  const double absence = interval_seconds * static_cast<double>(child.random().Range(
                                                kShortestAbsence, kLongestAbsence));
  timers_[number].rejoin = scheduler_.At(due + clock_.LoopSpan(absence), [this, &child] {
    WriteLog(LogLevel::kNotice, "child %u is back", child.layout().child_number);
    // Join runs before the observer, so the ChildDeviceJoined is queued ahead of anything that the
    // observer enqueues.
    Join(child);
    if (rejoin_observer_) rejoin_observer_(child.layout().child_number);
  });
}

void NetworkTraffic::Join(SimulatedChild& child) {
  const ChildLayout& layout = child.layout();
  gateway_protocol::ChildDeviceJoinedPayload payload;
  payload.node_id = layout.node_id;
  payload.node_type = layout.node_type;
  payload.repeater_child_number = layout.repeater_child_number;
  payload.serial_number = layout.serial_number;
  payload.firmware_version_major = layout.firmware_major;
  payload.firmware_version_minor = layout.firmware_minor;
  payload.child_number = layout.child_number;
  std::string text;
  WriteData(text, payload);
  Enqueue(MessageType::kChildDeviceJoined, std::move(text));
  // Must precede the loop below: Deliver would put the readings of an offline child straight back
  // into its log.
  child.set_online(true);
  // What the child measured while away goes up as offline data.
  for (Reading& logged : child.TakeLog()) Deliver(child, std::move(logged));
}

void NetworkTraffic::OnState(SimulatedChild& child, int64_t due) {
  // State reports continue while the child is away; they then carry online as 0.
  const int64_t next = due + clock_.LoopSpan(kStateInterval);
  scheduler_.At(next, [this, &child, next] { OnState(child, next); });
  SendState(child);
}

void NetworkTraffic::SendState(SimulatedChild& child) {
  gateway_protocol::ChildDeviceStatePayload payload;
  payload.child_number = child.layout().child_number;
  payload.node_id = child.layout().node_id;
  payload.online = child.online() ? 1 : 0;
  payload.last_rssi = static_cast<signed char>(child.last_rssi);
  payload.tx_power_dbm = child.settings().tx_power_dbm;
  payload.last_unix_timestamp = child.last_timestamp;
  payload.current_config_id = child.current_config_id;
  // Zero means that no configuration is pending; the current one is then reported in both fields.
  payload.next_config_id =
      child.next_config_id != 0 ? child.next_config_id : child.current_config_id;
  std::string text;
  WriteData(text, payload);
  Enqueue(MessageType::kChildDeviceState, std::move(text));
}

void NetworkTraffic::OnLogRecord(SimulatedChild& child, int64_t due) {
  ScheduleRandom(child, due, kLogRate, &NetworkTraffic::OnLogRecord);
  // Checked after the next record is booked, so an absence suppresses single records but does not
  // end the chain.
  if (!child.online()) return;
  gateway_protocol::ChildDeviceLoggingRequestPayload payload;
  payload.node_id = child.layout().node_id;
  payload.unix_time = clock_.UnixSeconds();
  payload.log_level = child.random().Chance(0.8) ? kLogInfo : kLogWarning;
  payload.main_code = static_cast<unsigned char>(child.random().Range(1, 4));
  payload.subcode = static_cast<unsigned char>(child.random().Range(0, 15));
  std::string text;
  WriteData(text, payload);
  Enqueue(MessageType::kChildDeviceLoggingRequest, std::move(text));
}

void NetworkTraffic::OnError(SimulatedChild& child, int64_t due) {
  ScheduleRandom(child, due, kErrorRate, &NetworkTraffic::OnError);
  if (!child.online()) return;
  gateway_protocol::ChildDeviceErrorPayload payload;
  payload.node_id = child.layout().node_id;
  payload.unix_time = clock_.UnixSeconds();
  payload.main_code = static_cast<unsigned char>(child.random().Range(0x10, 0x13));
  payload.subcode = static_cast<unsigned char>(child.random().Range(0, 7));
  std::string text;
  WriteData(text, payload);
  Enqueue(MessageType::kChildDeviceError, std::move(text));
}

void NetworkTraffic::Adopt(unsigned char child_number, unsigned int config_id,
                           const std::list<gateway_protocol::SensorRegister>& registers) {
  SimulatedChild* child = Find(child_number);
  // Configuration 0 is ignored here and leaves the child's settings and identifiers as they were.
  if (child == nullptr || config_id == 0) return;
  // A configuration understood only in part is still adopted: the warning is logged, and its
  // identifier becomes the current one.
  if (!ApplyConfiguration(registers, child->settings())) {
    WriteLog(LogLevel::kWarning, "child %u: parts of configuration 0x%08X not understood",
             child_number, config_id);
  }
  child->current_config_id = config_id;
  child->next_config_id = 0;
}

void NetworkTraffic::Apply(unsigned char child_number, unsigned int config_id,
                           const std::list<gateway_protocol::SensorRegister>& registers,
                           int64_t now) {
  SimulatedChild* child = Find(child_number);
  if (child == nullptr) return;
  // Adopt changes the settings but not the running timer, which still follows the old interval;
  // the rest of this method replaces it.
  Adopt(child_number, config_id, registers);
  const unsigned int interval = child->settings().interval_ms;
  WriteLog(LogLevel::kNotice, "child %u runs configuration 0x%08X: interval %u ms, tx power %d dBm",
           child_number, config_id, interval, child->settings().tx_power_dbm);
  Timers& timers = timers_[child_number];
  // Without the cancel, the old timer would go on booking successors beside the new chain, and the
  // child would measure twice per interval.
  scheduler_.Cancel(timers.periodic);
  // If the new interval is zero, no timer is booked below, and the old identifier must not linger.
  timers.periodic = 0;
  if (interval != 0) SchedulePeriodic(*child, now + clock_.LoopSpan(interval / 1000.0));
}

double NetworkTraffic::SimulatedTime(int64_t due) const {
  // Uses the planned due time and not the moment of the call, so a late timer does not shift the
  // simulated measurement.
  return clock_.SimulatedTime(due - epoch_);
}

void NetworkTraffic::Enqueue(MessageType type, std::string payload) {
  // No completion is set, so this class does not learn whether a message was answered, given up or
  // dropped.
  OutgoingRequest request;
  request.type = type;
  request.payload = std::move(payload);
  conversation_.Enqueue(std::move(request));
}

}  // namespace tessaro_sensor_agent::parent_device_sim
