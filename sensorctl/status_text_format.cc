/*
 * Builds the readable status summary as one string. FormatStatusText joins one text per section of
 * the report, and each section ends with its own newline, so they can be put together without
 * separators. Child devices and sinks are first collected in a Table, which can set its column
 * widths only once it has all the rows. Times go through FormatDuration, and missing figures are
 * replaced by "never" or "-" before they reach a formatter.
 */
#include "sensorctl/status_text_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <vector>

#include "sensor_data_json/enum_names.h"
#include "sensor_data_json/sensor_names.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace status = tessaro_sensor_status;
namespace pb = tessaro_sensor_grpc_service;

// Rounds to the given number of decimals and keeps trailing zeros, so 3.276 and 3.3 with two
// decimals become "3.28" and "3.30". A text of more than 31 characters would be cut off.
std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A table: a header row and rows of cells, each column as wide as its
// widest cell; every line is indented by two blanks.
class Table {
 public:
  // The header is stored as the first row, so rows_ is never empty and Text can take the number of
  // columns from it. A row must not have more cells than the header.
  explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  std::string Text() const {
    std::vector<std::size_t> widths(rows_.front().size(), 0);
    // Widths count bytes, which equals the columns on the screen for ASCII text only.
    for (const auto& row : rows_) {
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::ostringstream out;
    for (const auto& row : rows_) {
      // This blank and the one in front of each cell make the indent of two; later cells are set
      // apart by the single blank. With widths 5 and 6 the cell "3" is padded by four blanks, so
      // five stand before "SN0003". The last cell is not padded, which avoids blanks at the end of
      // the line.
      std::string line = " ";
      for (std::size_t i = 0; i < row.size(); ++i) {
        line += " " + row[i];
        if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size(), ' ');
      }
      out << line << "\n";
    }
    return out.str();
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

std::string LinkText(const status::SerialLinkStatus& link) {
  std::ostringstream out;
  out << "serial link: " << link.lines_read() << " lines read, " << link.lines_written()
      << " written; " << link.crc_errors() << " CRC errors, " << link.malformed_lines()
      << " malformed, " << link.nacks_sent() << " Nacks sent, " << link.unknown_requests()
      << " unknown requests, " << link.lines_lost_to_length_limit() << " lost to the length limit, "
      << link.cancelled_replies() << " replies cancelled\n";
  out << "  " << link.connections() << " connections, " << link.hang_ups() << " hang-ups, "
      << link.protocol_errors() << " protocol errors, " << link.reboot_requests()
      << " reboot requests\n";
  out << "  last line "
      << (link.has_seconds_since_last_line() ? FormatAgo(link.seconds_since_last_line()) : "never")
      << ", last time request "
      << (link.has_seconds_since_last_time_request()
              ? FormatAgo(link.seconds_since_last_time_request())
              : "never");
  // A margin makes sense only after a first time request. With a timeout of 3600 s and a request
  // 600 s ago, 3000 s remain and are shown as "50 min"; once the timeout has passed the margin
  // stays at "0 s".
  if (link.has_seconds_since_last_time_request()) {
    const double margin = link.watchdog_timeout_seconds() - link.seconds_since_last_time_request();
    out << " (watchdog margin " << FormatDuration(std::max(0.0, margin)) << ")";
  }
  out << "\n";
  return out.str();
}

std::string HandlerText(const status::HandlerStatus& handler) {
  std::ostringstream out;
  out << "handler: " << handler.readings() << " readings, " << handler.failed_conversions()
      << " failed conversions, " << handler.unknown_child_data() << " of unknown children, "
      << handler.events() << " events, " << handler.offline_uploads() << " offline uploads\n";
  return out.str();
}

std::string OnlineText(status::OnlineState state) {
  switch (state) {
    case status::ONLINE_STATE_ONLINE:
      return "online";
    case status::ONLINE_STATE_OFFLINE:
      return "offline";
    // Covers the unspecified state and any number this program does not know, which protobuf can
    // pass through from a sender with a newer schema.
    default:
      return "-";
  }
}

std::string ChildrenText(const status::StatusReport& report) {
  if (report.children().empty()) return "child devices: none joined\n";
  Table table({"CHILD", "SERIAL", "TYPE", "STATE", "LAST HEARD", "RSSI", "BATTERY", "READINGS",
               "CONFIGURATION"});
  for (const status::ChildDeviceStatus& child : report.children()) {
    std::string type = EnumShortName(*pb::NodeType_descriptor(), "NODE_TYPE_", child.node_type());
    // A repeater number of 0 adds nothing; with 5 the cell reads as the type followed by " via 5".
    if (child.repeater_child_number() != 0) {
      type += " via " + std::to_string(child.repeater_child_number());
    }
    // The cells must follow the order of the header above, as nothing ties them together but their
    // position. The has_ tests keep an unset rssi or voltage from showing up as a believable 0.
    table.Add(
        {std::to_string(child.child_number()), child.serial_number(), type,
         OnlineText(child.online_state()),
         child.has_seconds_since_last_heard() ? FormatAgo(child.seconds_since_last_heard())
                                              : "never",
         child.has_last_rssi() ? std::to_string(child.last_rssi()) + " dBm" : "-",
         child.has_last_battery_voltage() ? Fixed(child.last_battery_voltage(), 2) + " V" : "-",
         std::to_string(child.readings()),
         child.config_state() == pb::CURRENT_CHILD_DEVICE_CONFIG_STATE_UNKNOWN
             ? "-"
             : ConfigStateName(child.config_state())});
  }
  return "child devices: " + std::to_string(report.children_size()) + "\n" + table.Text();
}

std::string FeaturesText(const status::SinkStatus& sink) {
  std::string text;
  for (int feature : sink.features()) {
    // The comma goes in front of each name but the first. There is no blank after it, so the list
    // reads as one cell in a table whose columns are parted by blanks.
    if (!text.empty()) text += ",";
    text += FeatureName(feature);
  }
  return text.empty() ? "-" : text;
}

std::string SinksText(const status::StatusReport& report) {
  if (report.sinks().empty()) return "sinks: none registered\n";
  Table table({"NAME", "FEATURES", "DELIVERED", "CANCELLED", "LATE", "FAILED", "MISSED"});
  for (const status::SinkStatus& sink : report.sinks()) {
    // Same order as the header: the column LATE shows the calls that ran past their deadline.
    table.Add({sink.name(), FeaturesText(sink), std::to_string(sink.delivered()),
               std::to_string(sink.cancelled()), std::to_string(sink.deadline_exceeded()),
               std::to_string(sink.failed()), std::to_string(sink.missed())});
  }
  return "sinks: " + std::to_string(report.sinks_size()) + "\n" + table.Text();
}

std::string QueueText(const status::QueueStatus& queue) {
  std::ostringstream out;
  out << "queue: " << queue.depth() << " of " << queue.capacity() << " messages, highest "
      << queue.highest_depth() << ", " << queue.lost() << " lost\n";
  return out.str();
}

std::string DatabaseText(const status::DatabaseWriteStatus& database) {
  // The report holds failures by reason only, so the total is added up here. Counts of 2 and 1 for
  // reasons a and b print as "3 failed (a 2, b 1)"; without entries it is "0 failed" and no
  // brackets.
  std::uint64_t failed = 0;
  std::string reasons;
  for (const status::DatabaseFailures& failure : database.failed()) {
    failed += failure.count();
    if (!reasons.empty()) reasons += ", ";
    reasons += failure.reason() + " " + std::to_string(failure.count());
  }
  std::ostringstream out;
  out << "database writes: " << database.sent() << " sent, " << database.succeeded()
      << " succeeded, " << failed << " failed";
  if (!reasons.empty()) out << " (" << reasons << ")";
  out << ", " << database.restarted() << " restarted, " << database.superseded() << " superseded, "
      << database.pending() << " pending\n";
  return out.str();
}

}  // namespace

std::string FormatAgo(double seconds) { return FormatDuration(seconds) + " ago"; }

std::string FormatDuration(double seconds) {
  // Negative input counts as 0, and the cast drops the fraction, so 119.9 is still "119 s".
  const auto whole = static_cast<std::int64_t>(std::max(0.0, seconds));
  // Each unit takes over at twice its size, so a single-unit text never reads "1 min". The smaller
  // part is the remainder: 12000 s is 3 h with 1200 s left, which is 20 min; 187200 s is 2 d with
  // 14400 s left, which is 4 h.
  if (whole < 120) return std::to_string(whole) + " s";
  if (whole < 7200) return std::to_string(whole / 60) + " min";
  if (whole < 172800) {
    return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
  }
  return std::to_string(whole / 86400) + " d " + std::to_string(whole % 86400 / 3600) + " h";
}

std::string FormatStatusText(const status::StatusReport& report) {
  return "agent: up " + FormatDuration(report.uptime_seconds()) + "\n" + LinkText(report.link()) +
         HandlerText(report.handler()) + ChildrenText(report) + SinksText(report) +
         QueueText(report.queue()) + DatabaseText(report.database());
}

}  // namespace tessaro_sensor_agent::sensorctl
