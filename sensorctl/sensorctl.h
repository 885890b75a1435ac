// The top of tessaro-sensorctl: reads the global options and the command's
// name, then runs the command from the table; a Failure becomes its text on
// standard error and exit status 1. Main thread only.
#pragma once

namespace tessaro_sensor_agent::sensorctl {

inline constexpr char kProgramName[] = "tessaro-sensorctl";

// The whole program; returns the exit status (argp itself exits with 0
// after --help and with 2 for a rejected command line).
int RunSensorctl(int argc, char** argv);

}  // namespace tessaro_sensor_agent::sensorctl
