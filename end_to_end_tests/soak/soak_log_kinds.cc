/*
 * Reduces log lines to kinds and adds up losses by plain text search, with no state kept between
 * calls. LogLineKind cuts a line into level and message and passes the message through
 * StripValues, so that lines differing only in numbers or quoted values give equal strings and can
 * share one counter. UnnamedLosses works apart from these two, on a whole log at once.
 */
#include "end_to_end_tests/soak/soak_log_kinds.h"

#include <cctype>
#include <cstdlib>

namespace tessaro_sensor_agent::end_to_end::soak {
namespace {

const char* const kUrgentLevels[] = {"EMERG", "ALERT", "CRIT", "ERR", "WARNING"};

}  // namespace

std::string StripValues(const std::string& text) {
  std::string stripped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A quote mark with no partner further on falls through and is kept like other punctuation.
    if (c == '\'' || c == '"') {
      const std::size_t close = text.find(c, i + 1);
      if (close != std::string::npos) {
        stripped += std::string(1, c) + "\xE2\x80\xA6" + c;
        i = close;
        continue;
      }
    }
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      stripped += c;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])) != 0) ++end;
    const std::string word = text.substr(i, end - i);
    // The loop's own ++i then lands on the first character after the word.
    i = end - 1;
    // A number: decimal, "0x1A", or bare upper-case hexadecimal ("ADDA",
    // "0C4F") as a CRC is printed.
    const bool upper_hexadecimal =
        word.size() >= 2 && word.find_first_not_of("0123456789ABCDEF") == std::string::npos;
    const bool prefixed = word.size() > 2 && word.compare(0, 2, "0x") == 0 &&
                          word.find_first_not_of("0123456789ABCDEFabcdef", 2) == std::string::npos;
    if (upper_hexadecimal || prefixed ||
        word.find_first_not_of("0123456789") == std::string::npos) {
      stripped += 'N';
      continue;
    }
    // Digits inside a word ("St13runtime_error").
    for (std::size_t j = 0; j < word.size(); ++j) {
      if (std::isdigit(static_cast<unsigned char>(word[j])) == 0) {
        stripped += word[j];
      } else if (j == 0 || std::isdigit(static_cast<unsigned char>(word[j - 1])) == 0) {
        // Only the first digit of a run writes an N, so "St13runtime" becomes "StNruntime".
        stripped += 'N';
      }
    }
  }
  return stripped;
}

std::pair<std::string, std::string> LogLineKind(const std::string& line) {
  // "<time> LEVEL: <name>[<pid>]: <message>": the level is the word before
  // the first ": " (the time has none), not a word of the message.
  const std::size_t colon = line.find(": ");
  if (colon == std::string::npos) return {"", ""};
  // For "12:00:01 ERR: x[5]: disk 7 full" the colon is at 12 and the blank at 8, which gives "ERR"
  // and "disk N full".
  const std::size_t blank = line.rfind(' ', colon);
  const std::string level = line.substr(blank == std::string::npos ? 0 : blank + 1,
                                        colon - (blank == std::string::npos ? 0 : blank + 1));
  for (const char* urgent : kUrgentLevels) {
    if (level != urgent) continue;
    const std::size_t message = line.find("]: ", colon);
    const std::size_t start = message == std::string::npos ? colon + 2 : message + 3;
    return {level, StripValues(line.substr(start))};
  }
  return {"", ""};
}

std::size_t UnnamedLosses(const std::string& agent_log, const std::string& sink_name) {
  const std::string marker = "SENSOR DATA MESSAGES LOST: ";
  const std::string for_sink = "'" + sink_name + "': " + marker;
  // The length of the "'sink': " part, which is how far before the marker a line for this sink
  // must match.
  const std::size_t prefix = for_sink.size() - marker.size();
  std::size_t count = 0;
  for (std::size_t at = agent_log.find(marker); at != std::string::npos;
       at = agent_log.find(marker, at + 1)) {
    // With no quoted name right before the marker, the loss belongs to the queue and counts for
    // whichever sink is asked about.
    const bool named = at >= 3 && agent_log.compare(at - 3, 3, "': ") == 0;
    if (named && (at < prefix || agent_log.compare(at - prefix, for_sink.size(), for_sink) != 0)) {
      continue;  // another sink's
    }
    count += std::strtoul(agent_log.c_str() + at + marker.size(), nullptr, 10);
  }
  return count;
}

}  // namespace tessaro_sensor_agent::end_to_end::soak
