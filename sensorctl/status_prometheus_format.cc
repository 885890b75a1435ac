/*
 * Turns a StatusReport into Prometheus text by appending metric families, section by section, to
 * one string; FormatStatusPrometheus sets the order. Figures with a single value go through
 * Counter or Gauge, which build a family of one sample. Figures split by child device, sink or
 * failure reason are gathered in Family objects first and appended after the loop, because the
 * format wants the samples of a family together under one HELP and TYPE pair. An optional figure
 * is tested with its has_ method before it is read, so that a missing one is not reported as 0.
 */
#include "sensorctl/status_prometheus_format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sensor_data_json/enum_names.h"
#include "sensor_data_json/sensor_names.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace status = tessaro_sensor_status;
namespace pb = tessaro_sensor_grpc_service;

// The shortest text that reads back as `value` (3.28, not 3.2799999999999998).
std::string Number(double value) {
  // NaN is not equal to itself, so the comparison below could never succeed, and snprintf would
  // write "nan" where the format has "NaN".
  if (std::isnan(value)) return "NaN";
  char text[32];
  // 3.28 already reads back at 15 digits, and %g drops the trailing zeros; one third needs 16
  // digits. Seventeen are enough for any finite double, so the text is right even when the loop
  // runs out. The longest result has 24 characters and fits the buffer.
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

// Counters keep all their digits this way, where a double is exact only up to 2^53. An argument of
// another integer type would match both overloads equally well and not compile, hence the casts
// and the std::to_string calls further down.
std::string Number(std::uint64_t value) { return std::to_string(value); }

// One metric family: its samples are added one by one, and a family
// without a sample is left out.
class Family {
 public:
  Family(const char* name, const char* type, const char* help)
      : name_(name), type_(type), help_(help) {}

  // `labels`: name="value" pairs joined with commas, or empty.
  void Add(const std::string& labels, const std::string& value) {
    // Labels child="3" and value 1 give the line tessaro_child_online{child="3"} 1. Both strings
    // are written as they come, so label values must already be quoted and escaped, which Label
    // does.
    samples_ += name_;
    if (!labels.empty()) samples_ += "{" + labels + "}";
    samples_ += " " + value + "\n";
  }
  void AppendTo(std::string& out) const {
    if (samples_.empty()) return;
    // The help text is not escaped: it must contain no line feed and no backslash, as the format
    // gives both a special meaning in a HELP line.
    out += "# HELP " + name_ + " " + help_ + "\n# TYPE " + name_ + " " + type_ + "\n" + samples_;
  }

 private:
  std::string name_;
  std::string type_;
  std::string help_;
  // Finished sample lines in the order of the Add calls. AppendTo does not clear them, so a second
  // call would write the family twice.
  std::string samples_;
};

// Only the value is quoted and escaped; the name is written as it is and has to be a valid label
// name.
std::string Label(const char* name, const std::string& value) {
  return std::string(name) + "=" + PrometheusLabelValue(value);
}

// The sample is added whatever the value is, so a counter that is still 0 appears as 0 and does
// not go missing.
void Counter(std::string& out, const char* name, const char* help, std::uint64_t value) {
  Family family(name, "counter", help);
  family.Add("", Number(value));
  family.AppendTo(out);
}

void Gauge(std::string& out, const char* name, const char* help, double value) {
  Family family(name, "gauge", help);
  family.Add("", Number(value));
  family.AppendTo(out);
}

void AppendLink(std::string& out, const status::SerialLinkStatus& link) {
  Counter(out, "tessaro_serial_lines_read_total", "Lines read from the parent device.",
          link.lines_read());
  Counter(out, "tessaro_serial_lines_written_total", "Lines written to the parent device.",
          link.lines_written());
  Counter(out, "tessaro_serial_crc_errors_total", "Lines read with a CRC that did not match.",
          link.crc_errors());
  Counter(out, "tessaro_serial_malformed_lines_total",
          "Lines read with a character that is no hexadecimal digit, or too short.",
          link.malformed_lines());
  Counter(out, "tessaro_serial_nacks_sent_total", "Nacks sent to the parent device.",
          link.nacks_sent());
  Counter(out, "tessaro_serial_unknown_requests_total", "Requests of a type the agent ignores.",
          link.unknown_requests());
  Counter(out, "tessaro_serial_lines_lost_to_length_limit_total",
          "Partial lines given up at the length limit.", link.lines_lost_to_length_limit());
  Counter(out, "tessaro_serial_cancelled_replies_total",
          "Replies dropped while the parent device held CTS.", link.cancelled_replies());
  Counter(out, "tessaro_serial_connections_total", "Negotiations with the parent device.",
          link.connections());
  Counter(out, "tessaro_serial_hang_ups_total", "Times the parent device introduced itself again.",
          link.hang_ups());
  Counter(out, "tessaro_serial_protocol_errors_total", "Protocol errors that ended a connection.",
          link.protocol_errors());
  Counter(out, "tessaro_reboot_requests_total", "Times the agent decided to ask for a reboot.",
          link.reboot_requests());
  // The getter of an unset figure returns 0, which would read as a line received just now. Leaving
  // the sample out keeps "never" apart from "this moment".
  if (link.has_seconds_since_last_line()) {
    Gauge(out, "tessaro_serial_last_line_age_seconds", "Seconds since the last line was read.",
          link.seconds_since_last_line());
  }
  if (link.has_seconds_since_last_time_request()) {
    Gauge(out, "tessaro_serial_last_time_request_age_seconds",
          "Seconds since the parent device last asked for the time.",
          link.seconds_since_last_time_request());
  }
  // Written even when no time request has been seen, since it is a setting and not a measurement.
  // Set against the age above, it shows how much time is left.
  Gauge(out, "tessaro_watchdog_timeout_seconds",
        "Seconds without a time request after which the agent asks for a reboot.",
        link.watchdog_timeout_seconds());
}

void AppendHandler(std::string& out, const status::HandlerStatus& handler) {
  Counter(out, "tessaro_readings_total", "Readings built from sensor data.", handler.readings());
  Counter(out, "tessaro_reading_conversion_failures_total",
          "Sensor data whose registers did not convert.", handler.failed_conversions());
  Counter(out, "tessaro_unknown_child_data_total",
          "Sensor data of a node no child device joined with.", handler.unknown_child_data());
  Counter(out, "tessaro_sensor_events_total", "Sensor events in the readings.", handler.events());
  Counter(out, "tessaro_offline_uploads_total",
          "Readings the parent device kept while the agent was away.", handler.offline_uploads());
}

// One pass over the children fills six families side by side. Writing the lines child by child
// would scatter the samples of each family through the text. Without children nothing at all is
// appended.
void AppendChildren(std::string& out, const status::StatusReport& report) {
  Family online("tessaro_child_online", "gauge", "1 while the child device is online.");
  Family heard("tessaro_child_last_heard_timestamp_seconds", "gauge",
               "Unix time the agent last heard of the child device.");
  Family rssi("tessaro_child_rssi_dbm", "gauge", "Last rssi of the child device.");
  Family battery("tessaro_child_battery_volts", "gauge",
                 "Last battery voltage of the child device.");
  Family readings("tessaro_child_readings_total", "counter", "Readings of the child device.");
  Family config("tessaro_child_config_state", "gauge",
                "1 for the state the last configuration acceptance left.");
  for (const status::ChildDeviceStatus& child : report.children()) {
    // The same label set goes on each of the child's samples, for example
    // child="3",serial="SN0003" followed by the node type, so that a query can match one family
    // with another. A change in any of the three starts new time series.
    const std::string labels = Label("child", std::to_string(child.child_number())) + "," +
                               Label("serial", child.serial_number()) + "," +
                               Label("node_type", EnumShortName(*pb::NodeType_descriptor(),
                                                                "NODE_TYPE_", child.node_type()));
    // Offline and any state other than online both become 0, so the sample is there for each child
    // in the report.
    online.Add(labels, child.online_state() == status::ONLINE_STATE_ONLINE ? "1" : "0");
    if (child.has_last_heard_unix_time()) {
      heard.Add(labels, Number(static_cast<double>(child.last_heard_unix_time())));
    }
    if (child.has_last_rssi()) rssi.Add(labels, std::to_string(child.last_rssi()));
    if (child.has_last_battery_voltage()) battery.Add(labels, Number(child.last_battery_voltage()));
    readings.Add(labels, Number(child.readings()));
    // The state is carried by a label and the value is a constant 1. Only the present state is
    // written, so after a change the sample with the old state disappears instead of turning 0. An
    // unknown state gets no sample.
    if (child.config_state() != pb::CURRENT_CHILD_DEVICE_CONFIG_STATE_UNKNOWN) {
      config.Add(labels + "," + Label("state", ConfigStateName(child.config_state())), "1");
    }
  }
  // The list holds pointers because a list of Family objects would copy them with all their
  // samples.
  for (const Family* family : {&online, &heard, &rssi, &battery, &readings, &config}) {
    family->AppendTo(out);
  }
}

void AppendSinks(std::string& out, const status::StatusReport& report) {
  Family notifications("tessaro_sink_notifications_total", "counter",
                       "Notify calls to the sink, by outcome.");
  Family missed("tessaro_sink_missed_messages_total", "counter", "Messages the sink never got.");
  for (const status::SinkStatus& sink : report.sinks()) {
    const std::string name = Label("sink", sink.name());
    // The four outcomes share one metric and differ in a label, so their sum is the number of
    // Notify calls with a known outcome. Missed messages are no calls, so they have a family of
    // their own and do not distort that sum.
    const std::pair<const char*, std::uint64_t> outcomes[] = {
        {"delivered", sink.delivered()},
        {"cancelled", sink.cancelled()},
        {"deadline_exceeded", sink.deadline_exceeded()},
        {"failed", sink.failed()}};
    for (const auto& outcome : outcomes) {
      notifications.Add(name + "," + Label("outcome", outcome.first), Number(outcome.second));
    }
    missed.Add(name, Number(sink.missed()));
  }
  notifications.AppendTo(out);
  missed.AppendTo(out);
}

void AppendQueue(std::string& out, const status::QueueStatus& queue) {
  // The depth can fall as well as rise, which makes it a gauge, while the lost messages below only
  // add up and are a counter. The casts spell out the conversion to double that Gauge needs.
  Gauge(out, "tessaro_queue_messages", "Messages waiting for the sinks.",
        static_cast<double>(queue.depth()));
  Gauge(out, "tessaro_queue_highest_messages", "The most messages that ever waited at once.",
        static_cast<double>(queue.highest_depth()));
  Gauge(out, "tessaro_queue_capacity_messages", "Messages the queue holds at most.",
        static_cast<double>(queue.capacity()));
  Counter(out, "tessaro_queue_lost_messages_total", "Messages dropped from the full queue.",
          queue.lost());
}

void AppendDatabase(std::string& out, const status::DatabaseWriteStatus& database) {
  Counter(out, "tessaro_database_writes_sent_total", "Writes sent to the database service.",
          database.sent());
  Counter(out, "tessaro_database_writes_succeeded_total", "Writes the database service stored.",
          database.succeeded());
  // Without failures this family is left out altogether, unlike the counters around it, which show
  // 0. Two entries with the same reason would produce two samples with equal labels, which the
  // format does not allow.
  Family failed("tessaro_database_writes_failed_total", "counter", "Failed writes, by reason.");
  for (const status::DatabaseFailures& failure : database.failed()) {
    failed.Add(Label("reason", failure.reason()), Number(failure.count()));
  }
  failed.AppendTo(out);
  Counter(out, "tessaro_database_writes_restarted_total", "Writes sent again after a failure.",
          database.restarted());
  Counter(out, "tessaro_database_writes_superseded_total",
          "Writes given up for a newer write of the same record.", database.superseded());
  Gauge(out, "tessaro_database_writes_pending", "Writes not yet answered.",
        static_cast<double>(database.pending()));
}

}  // namespace

// Each character is looked at once, so a backslash added here is never escaped a second time: a"b
// becomes "a\"b" with the outer quotes included. The bytes of UTF-8 characters beyond ASCII match
// none of the three cases and pass unchanged.
std::string PrometheusLabelValue(const std::string& text) {
  std::string value = "\"";
  for (const char c : text) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '"') {
      value += "\\\"";
    } else if (c == '\n') {
      value += "\\n";
    } else {
      value += c;
    }
  }
  return value + "\"";
}

std::string FormatStatusPrometheus(const status::StatusReport& report) {
  std::string out;
  // The start is worked out from two figures of the same report, so the time it took to arrive
  // does not matter: 1700000100500 ms with an uptime of 100.5 s gives 1700000000. Dividing by
  // 1000.0 keeps the milliseconds.
  Gauge(out, "tessaro_agent_start_time_seconds", "Unix time the agent started.",
        static_cast<double>(report.unix_time_milliseconds()) / 1000.0 - report.uptime_seconds());
  AppendLink(out, report.link());
  AppendHandler(out, report.handler());
  AppendChildren(out, report);
  AppendSinks(out, report);
  AppendQueue(out, report.queue());
  AppendDatabase(out, report.database());
  return out;
}

}  // namespace tessaro_sensor_agent::sensorctl
