// The names of the log levels on the command lines of the companion
// programs. Any thread.
#pragma once

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

// "emergency"/"emerg" to "debug", without regard to case; anything else
// throws std::invalid_argument "unknown log level: '<name>'".
LogLevel ParseLogLevel(const char* name);

}  // namespace tessaro_sensor_agent
