// BuildStatusReport: the figures of an AgentStatus report, section by
// section.
#include <cctype>
#include <cmath>
#include <string>

#include "device_gateway/agent/agent_status_service.h"
#include "device_gateway/database_client/database_service_client.h"
#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/handler/gateway_watchdog_timer_thread.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/sinks/sensor_data_message_queue.h"
#include "device_gateway/sinks/sensor_data_sink_client.h"

namespace tessaro_sensor_agent {
namespace {

namespace status = tessaro_sensor_status;
namespace service = tessaro_sensor_grpc_service;

constexpr double kNanosecondsPerSecond = 1e9;

// Folds both fields into one signed count, so that two times can be subtracted directly: 1 s and
// 500000000 ns give 1500000000.
std::int64_t Nanoseconds(const TimeSpec& time) {
  return time.seconds * 1000000000 + time.nanoseconds;
}

// Seconds from a monotonic stamp to `now`; false while never stamped.
bool SecondsSince(const TimeStamp& stamp, std::int64_t now, double& seconds) {
  // Read once into a local, so the check and the subtraction below use the same value even if the
  // stamp changes in between.
  const std::int64_t then = Read(stamp);
  // `seconds` is left unwritten here, so callers may use it only after a true result.
  if (then == gateway_protocol::kNever) return false;
  seconds = static_cast<double>(now - then) / kNanosecondsPerSecond;
  return true;
}

// Takes no lock: the counters are read one after another, so figures in one report can be a few
// lines apart from each other while the link is busy.
void FillLink(const gateway_protocol::LinkCounters& link, std::int64_t now,
              status::SerialLinkStatus& out) {
  out.set_lines_read(Read(link.lines_read));
  out.set_lines_written(Read(link.lines_written));
  out.set_crc_errors(Read(link.crc_errors));
  out.set_malformed_lines(Read(link.malformed_lines));
  out.set_nacks_sent(Read(link.nacks_sent));
  out.set_unknown_requests(Read(link.unknown_requests));
  out.set_lines_lost_to_length_limit(Read(link.lines_lost_to_length_limit));
  out.set_cancelled_replies(Read(link.cancelled_replies));
  out.set_connections(Read(link.connections));
  out.set_hang_ups(Read(link.hang_ups));
  out.set_protocol_errors(Read(link.protocol_errors));
  out.set_reboot_requests(Read(link.reboot_requests));
  // Shared by both stamps below and deliberately used only behind a true result; a stamp that was
  // never set leaves its field unset instead of reporting an age of 0.
  double seconds;
  if (SecondsSince(link.last_line, now, seconds)) out.set_seconds_since_last_line(seconds);
  if (SecondsSince(link.last_time_request, now, seconds)) {
    out.set_seconds_since_last_time_request(seconds);
  }
  // Taken from the watchdog thread's own constant, so the reported limit follows any change made
  // there.
  out.set_watchdog_timeout_seconds(
      static_cast<double>(GatewayWatchdogTimerThread::kDeadlineSeconds));
}

void FillHandler(const HandlerCounters& handler, status::HandlerStatus& out) {
  out.set_readings(Read(handler.readings));
  out.set_failed_conversions(Read(handler.failed_conversions));
  out.set_unknown_child_data(Read(handler.unknown_child_data));
  out.set_events(Read(handler.events));
  out.set_offline_uploads(Read(handler.offline_uploads));
}

void FillChild(const ChildDeviceSummary& device, const ChildCounters& counters,
               std::int64_t now_monotonic, std::int64_t now_unix_ms,
               status::ChildDeviceStatus& out) {
  out.set_child_number(device.child_number);
  out.set_serial_number(device.serial_number);
  // Every node type other than kRepeater is reported as a sensor, so a new type needs its own case
  // here.
  out.set_node_type(device.node_type == gateway_protocol::NodeType::kRepeater
                        ? service::NODE_TYPE_REPEATER
                        : service::NODE_TYPE_SENSOR);
  out.set_repeater_child_number(device.repeater_child_number);
  // A plain numeric cast: the values stored in `online` have to keep the same numbers as
  // status::OnlineState.
  out.set_online_state(static_cast<status::OnlineState>(counters.online.load()));
  double seconds;
  if (SecondsSince(counters.last_heard, now_monotonic, seconds)) {
    out.set_seconds_since_last_heard(seconds);
    // Turns the monotonic age into wall-clock time by subtracting it from the report's own time,
    // rounded down to whole seconds. At 1600000010500 ms with an age of 3.2 s, 1600000010.5 - 3.2
    // = 1600000007.3 gives 1600000007.
    out.set_last_heard_unix_time(static_cast<std::int64_t>(
        std::floor((static_cast<double>(now_unix_ms) / 1000.0) - seconds)));
  }
  // Relaxed order is enough because the value stands alone and nothing else is read on the
  // strength of it. kNoRssi means no value, and the field then stays unset.
  const std::int32_t rssi = counters.last_rssi.load(std::memory_order_relaxed);
  if (rssi != ChildCounters::kNoRssi) out.set_last_rssi(rssi);
  const double battery = counters.last_battery_voltage.load(std::memory_order_relaxed);
  // NaN marks a missing voltage. It compares unequal even to itself, so a comparison like the one
  // for the RSSI would not detect it.
  if (!std::isnan(battery)) out.set_last_battery_voltage(battery);
  out.set_readings(Read(counters.readings));
  out.set_config_state(static_cast<service::CurrentChildDeviceConfigState>(device.config_state));
}

void FillSinks(SensorDataSinkClient& sink_client, status::StatusReport& report) {
  for (const SensorDataSinkClient::ClientPtr& client : sink_client.GetActiveClientList()) {
    // Checked before add_sinks, which would otherwise leave an empty entry in the report.
    if (client->IsUnregistered()) continue;
    status::SinkStatus* sink = report.add_sinks();
    sink->set_name(client->name());
    const SinkCounters& counters = client->counters();
    sink->set_delivered(Read(counters.delivered));
    sink->set_cancelled(Read(counters.cancelled));
    sink->set_deadline_exceeded(Read(counters.deadline_exceeded));
    sink->set_failed(Read(counters.failed));
    sink->set_missed(Read(counters.missed));
    // Feature number n is held in bit n - 1, so a mask of 5 (bits 0 and 2) stands for features 1
    // and 3. The loop needs a first number of at least 1, and a feature numbered after the last
    // one named here is not reported until the bound moves.
    for (int feature = service::SENSOR_DATA_FEATURE_LOGGER_DATA;
         feature <= service::SENSOR_DATA_FEATURE_ADJUSTMENT; ++feature) {
      if ((client->features() & (1u << (feature - 1))) != 0) {
        sink->add_features(static_cast<service::SensorDataFeature>(feature));
      }
    }
  }
}

void FillQueue(SensorDataMessageQueue& queue, status::QueueStatus& out) {
  // Held across all four reads, so depth, highest depth and lost count belong to the same moment.
  PthreadMutexGuard guard(queue.mutex());
  out.set_depth(queue.size());
  out.set_highest_depth(queue.highest_size());
  out.set_capacity(queue.capacity());
  out.set_lost(queue.lost());
}

// "sql-error" for STATUS_CODE_SQL_ERROR, "deadline-exceeded" for
// DEADLINE_EXCEEDED: the name in lower case with dashes.
std::string ReasonName(std::string name) {
  // Works on the by-value parameter, so the caller's string is unchanged. Only case and
  // underscores change; a prefix has to be removed by the caller.
  for (char& c : name) c = c == '_' ? '-' : static_cast<char>(std::tolower(c));
  return name;
}

// The names stand in the numeric order of the gRPC status codes, 0 for OK to 16 for
// UNAUTHENTICATED, because the code is the index. It must be below kCallCodes, and a larger
// kCallCodes needs more names: unfilled entries would be null, from which no std::string can be
// made.
const char* CallCodeName(std::size_t code) {
  static const char* const kNames[DatabaseWriteCounters::kCallCodes] = {"OK",
                                                                        "CANCELLED",
                                                                        "UNKNOWN",
                                                                        "INVALID_ARGUMENT",
                                                                        "DEADLINE_EXCEEDED",
                                                                        "NOT_FOUND",
                                                                        "ALREADY_EXISTS",
                                                                        "PERMISSION_DENIED",
                                                                        "RESOURCE_EXHAUSTED",
                                                                        "FAILED_PRECONDITION",
                                                                        "ABORTED",
                                                                        "OUT_OF_RANGE",
                                                                        "UNIMPLEMENTED",
                                                                        "INTERNAL",
                                                                        "UNAVAILABLE",
                                                                        "DATA_LOSS",
                                                                        "UNAUTHENTICATED"};
  return kNames[code];
}

void FillDatabase(DatabaseServiceClient& client, status::DatabaseWriteStatus& out) {
  const DatabaseWriteCounters& counters = client.write_counters();
  out.set_sent(Read(counters.sent));
  out.set_succeeded(Read(counters.succeeded));
  out.set_restarted(Read(counters.restarted));
  out.set_superseded(Read(counters.superseded));
  out.set_pending(client.pending_write_count());
  // Leaves out reasons with a zero count, so the list holds just the failures that occurred. Both
  // loops below append to the same list, and a name present in both code sets would give two
  // entries, not a sum.
  auto add = [&out](const std::string& reason, std::uint64_t count) {
    if (count == 0) return;
    status::DatabaseFailures* failure = out.add_failed();
    failure->set_reason(reason);
    failure->set_count(count);
  };
  for (std::size_t code = 0; code < DatabaseWriteCounters::kReplyCodes; ++code) {
    const auto name = service::StatusCode_Name(static_cast<service::StatusCode>(code));
    // Drops the 12 characters of the prefix: STATUS_CODE_SQL_ERROR becomes SQL_ERROR, then
    // "sql-error". Each number below kReplyCodes has to be a value of the enum, since an unknown
    // one has an empty name and substr would throw.
    add(ReasonName(name.substr(std::string("STATUS_CODE_").size())), Read(counters.refused[code]));
  }
  for (std::size_t code = 0; code < DatabaseWriteCounters::kCallCodes; ++code) {
    add(ReasonName(CallCodeName(code)), Read(counters.call_failed[code]));
  }
}

}  // namespace

// Fills one section for each source that is not null. The mutable_ calls create their section even
// when its figures are all zero, so a missing section means a missing source.
void BuildStatusReport(const StatusSources& sources, status::StatusReport& report) {
  // Both clocks are read once, up front, so that all ages and times in the report refer to nearly
  // the same moment. Ages and uptime use the monotonic clock, which setting the system time does
  // not disturb; `started` must come from that clock too.
  const std::int64_t now = Nanoseconds(GetCurrentTime(ClockId::kMonotonic));
  const std::int64_t now_unix_ms = GetCurrentTime(ClockId::kRealTime).ToMilliseconds();
  report.set_unix_time_milliseconds(now_unix_ms);
  report.set_uptime_seconds(static_cast<double>(now - Nanoseconds(sources.started)) /
                            kNanosecondsPerSecond);
  if (sources.counters != nullptr) {
    FillLink(sources.counters->link, now, *report.mutable_link());
    FillHandler(sources.counters->handler, *report.mutable_handler());
  }
  if (sources.child_device_set != nullptr) {
    for (const ChildDeviceSummary& device : sources.child_device_set->GetJoinedDevices()) {
      // Lets joined devices be listed with their number, serial number and type even when there
      // are no counters.
      static const ChildCounters kNothingHeard;
      // The child number itself is the index, not the number minus one, so the array has to reach
      // the highest number a joined device can have.
      const ChildCounters& counters = sources.counters != nullptr
                                          ? sources.counters->children[device.child_number]
                                          : kNothingHeard;
      FillChild(device, counters, now, now_unix_ms, *report.add_children());
    }
  }
  if (sources.sink_client != nullptr) FillSinks(*sources.sink_client, report);
  if (sources.queue != nullptr) FillQueue(*sources.queue, *report.mutable_queue());
  if (sources.database_client != nullptr) {
    FillDatabase(*sources.database_client, *report.mutable_database());
  }
}

}  // namespace tessaro_sensor_agent
