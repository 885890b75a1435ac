// Turns a failure of command-line parsing into the process exit status and
// the message on standard error. main's thread only.
#pragma once

#include <cstdio>
#include <exception>

#include "device_gateway/platform/exit_status.h"

namespace tessaro_sensor_agent {

// Exit: its status, nothing printed (argp printed the requested text).
// DeviceGatewayOptionError: "command line argument error: <text>", 6.
// std::system_error EINVAL: nothing printed (argp said why), 8.
// Other std::system_error: "command line argument error: <errno>(<text>)", 6.
// Other std::exception: "could not start", 6.
// Anything else: "reached unreachable code", 7.
ExitStatus ReportCommandLineFailure(std::exception_ptr failure, std::FILE* error_output);

}  // namespace tessaro_sensor_agent
