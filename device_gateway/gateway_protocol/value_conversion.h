// Conversions of values that the parent device reports into what the agent
// logs: a log level number into a LogLevel, a Unix time into local time text.
// Free functions; any thread may call them.
#pragma once

#include <string>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::gateway_protocol {

// 0 to 7 give the LogLevel of the same number; any other value gives
// LogLevel::kWarning.
LogLevel ConvertValueToLogLevel(unsigned char value);

// The local time of `unix_time` (seconds since 1970) as "%F %T", for example
// "2021-03-04 05:06:07". Throws std::invalid_argument "negative unix time"
// for a negative time, std::system_error "failed to convert unix time to
// localt time" when the conversion fails (also for a time beyond the
// platform's time_t), std::runtime_error "local time string is empty" when
// formatting yields nothing.
std::string ConvertUnixTimeToLocalTimeString(long long unix_time);

}  // namespace tessaro_sensor_agent::gateway_protocol
