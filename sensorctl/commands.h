// The tool's commands. Each takes its own argument vector (argv[0] names the
// command for argp's messages, "tessaro-sensorctl config") and the global
// options given before it; it returns the exit status or throws Failure.
// Main thread only.
#pragma once

#include "sensorctl/global_options.h"

namespace tessaro_sensor_agent::sensorctl {

int RunMonitorCommand(int argc, char** argv, const GlobalOptions& global);
int RunDevicesCommand(int argc, char** argv, const GlobalOptions& global);
int RunConfigCommand(int argc, char** argv, const GlobalOptions& global);
int RunCorrectionCommand(int argc, char** argv, const GlobalOptions& global);
int RunHistoryCommand(int argc, char** argv, const GlobalOptions& global);
int RunStatusCommand(int argc, char** argv, const GlobalOptions& global);

}  // namespace tessaro_sensor_agent::sensorctl
