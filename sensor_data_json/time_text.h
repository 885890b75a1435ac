// Unix times as the operator reads and types them: local time
// "YYYY-MM-DD HH:MM:SS". Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace tessaro_sensor_agent::sensorctl {

// The local time of `seconds`, or the number itself when the system cannot
// show it (outside time_t or the calendar).
std::string FormatLocalTime(std::int64_t seconds);

// Unix seconds, or a local time "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or
// "YYYY-MM-DD HH:MM:SS" (a "T" may stand for the blank). Throws
// std::invalid_argument naming `what`.
std::int64_t ParseTimeText(const std::string& text, const char* what);

}  // namespace tessaro_sensor_agent::sensorctl
