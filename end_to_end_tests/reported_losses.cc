/*
 * Scans an agent's log once for lines that report a reading as lost or not delivered, and answers
 * later questions from sets. The constructor feeds each line to ReadLine, which has one of two
 * parsers extract the serial number, child and time. It files that key either under the named sink
 * or in the set that counts for every sink. Contains looks in the common set first and then in the
 * sink's own; nothing changes after construction.
 */
#include "end_to_end_tests/reported_losses.h"

#include <cstdlib>
#include <optional>
#include <sstream>

namespace tessaro_sensor_agent::end_to_end {
namespace {

constexpr char kLost[] = "SENSOR DATA MESSAGE LOST: ";
constexpr char kNotification[] = ": notification ";

// "SERIAL, CHILD, timesetamp: TIME" (the agent's spelling).
std::optional<std::tuple<std::string, int, long long>> ParseLostMessage(const std::string& text) {
  const std::size_t comma = text.find(", ");
  if (comma == std::string::npos) return std::nullopt;
  const char* child = text.c_str() + comma + 2;
  char* end = nullptr;
  const long child_number = std::strtol(child, &end, 10);
  const std::string time_label = ", timesetamp: ";
  // strtol leaves `end` at `child` when it finds no number. Otherwise the label must follow the
  // digits directly.
  if (end == child || text.compare(end - text.c_str(), time_label.size(), time_label) != 0) {
    return std::nullopt;
  }
  const char* time = end + time_label.size();
  const long long timestamp = std::strtoll(time, &end, 10);
  // A line cut off after the label is refused here; without this check it would pass as time 0.
  if (end == time) return std::nullopt;
  return std::make_tuple(text.substr(0, comma), static_cast<int>(child_number), timestamp);
}

// "'SERIAL':'CHILD':'TIME'" at the start of `text`.
std::optional<std::tuple<std::string, int, long long>> ParseQuotedMessage(const std::string& text) {
  if (text.empty() || text[0] != '\'') return std::nullopt;
  const std::size_t serial_end = text.find("':'", 1);
  if (serial_end == std::string::npos) return std::nullopt;
  const char* child = text.c_str() + serial_end + 3;
  char* end = nullptr;
  const long child_number = std::strtol(child, &end, 10);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  if (end == child || std::string(end).rfind("':'", 0) != 0) return std::nullopt;
  const char* time = end + 3;
  const long long timestamp = std::strtoll(time, &end, 10);
  // The closing quote proves that the number is whole: a time cut from '300' to '30 is refused.
  if (end == time || *end != '\'') return std::nullopt;
  return std::make_tuple(text.substr(1, serial_end - 1), static_cast<int>(child_number), timestamp);
}

}  // namespace

ReportedLosses::ReportedLosses(const std::string& agent_log) {
  std::istringstream lines(agent_log);
  for (std::string line; std::getline(lines, line);) ReadLine(line);
}

void ReportedLosses::ReadLine(const std::string& line) {
  const std::size_t lost = line.find(kLost);
  if (lost != std::string::npos) {
    // sizeof counts the terminating null of the array, hence the 1 taken off.
    const auto key = ParseLostMessage(line.substr(lost + sizeof kLost - 1));
    if (!key) return;
    // "'SINK': SENSOR DATA MESSAGE LOST: ..." is a sink's own backlog.
    if (lost >= 3 && line.compare(lost - 3, 3, "': ") == 0) {
      // The closing quote of the name stands at lost - 3, so the search for the opening one starts
      // just before it.
      const std::size_t quote = line.rfind('\'', lost - 4);
      if (quote != std::string::npos) {
        // With the opening quote at 10 and `lost` at 25, the closing quote is at 22 and the name
        // is the 11 characters between.
        by_sink_[line.substr(quote + 1, lost - 3 - quote - 1)].insert(*key);
        return;
      }
    }
    from_the_queue_.insert(*key);
    return;
  }
  // "...: SINK: notification failed: 'SERIAL':'CHILD':'TIME'..." and the
  // notifications past their deadline or cancelled.
  const std::size_t notification = line.find(kNotification);
  // The 22 is the length of "notification succeeded", and the 2 skips the ": " in front of it. A
  // match at 0 has no sink name before it and would make the next search start at a wrapped
  // position.
  if (notification == std::string::npos || notification == 0 ||
      line.compare(notification + 2, 22, "notification succeeded") == 0) {
    return;
  }
  const std::size_t name_start = line.rfind(": ", notification - 1);
  if (name_start == std::string::npos) return;
  const std::size_t quote = line.find('\'', notification);
  if (quote == std::string::npos) return;
  const auto key = ParseQuotedMessage(line.substr(quote));
  // The name lies between the two separators: "message: mqtt-bridge: notification refused" yields
  // "mqtt-bridge".
  if (key) by_sink_[line.substr(name_start + 2, notification - name_start - 2)].insert(*key);
}

bool ReportedLosses::Contains(const std::string& sink_name, const Reading& reading) const {
  const Key key{reading.serial_number, reading.child_number, reading.timestamp};
  if (from_the_queue_.count(key) > 0) return true;
  // find leaves the map alone, so a sink without losses simply gives false.
  const auto sink = by_sink_.find(sink_name);
  return sink != by_sink_.end() && sink->second.count(key) > 0;
}

}  // namespace tessaro_sensor_agent::end_to_end
