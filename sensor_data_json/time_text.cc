/*
 * Converts between Unix seconds and local time text with the C library, so results depend on the
 * process's time zone. Formatting falls back to the plain number, while parsing tries bare digits
 * first and then a list of formats.
 */
#include "sensor_data_json/time_text.h"

#include <time.h>

#include <cstring>
#include <limits>
#include <stdexcept>

#include "sensor_data_json/number_text.h"

namespace tessaro_sensor_agent::sensorctl {

std::string FormatLocalTime(std::int64_t seconds) {
  // time_t is 32 bits wide on some targets.
  if (seconds < static_cast<std::int64_t>(std::numeric_limits<time_t>::min()) ||
      seconds > static_cast<std::int64_t>(std::numeric_limits<time_t>::max())) {
    return std::to_string(seconds);
  }
  const time_t time = static_cast<time_t>(seconds);
  struct tm local;
  char text[64];
  if (localtime_r(&time, &local) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

std::int64_t ParseTimeText(const std::string& text, const char* what) {
  // Digits alone are seconds: "2024" is 2024 seconds after the epoch, not a year.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    return static_cast<std::int64_t>(ParseUnsigned(
        text, 0, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()), what));
  }
  // A format counts only if it consumes the whole text: "2024-05-01 12:00" fails the first two and
  // matches the third.
  for (const char* format :
       {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M", "%Y-%m-%d"}) {
    struct tm local;
    // Fields that a format does not set stay zero, so a bare date means midnight.
    std::memset(&local, 0, sizeof local);
    const char* end = strptime(text.c_str(), format, &local);
    if (end == nullptr || *end != '\0') continue;
    local.tm_isdst = -1;  // let the time zone's rules decide
    const time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1)) break;
    return static_cast<std::int64_t>(seconds);
  }
  throw std::invalid_argument(std::string(what) + " '" + text +
                              "' is neither unix seconds nor a time YYYY-MM-DD[ HH:MM[:SS]]");
}

}  // namespace tessaro_sensor_agent::sensorctl
