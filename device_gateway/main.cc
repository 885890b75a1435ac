// The agent's entry: parse the command line, then start. Each stage turns
// its failures into an exit status of its own.
#include <cstdio>
#include <exception>

#include "device_gateway/command_line_failure.h"
#include "device_gateway/device_gateway_option.h"
#include "device_gateway/platform/exit_status.h"

int main(int argc, char** argv) {
  using tessaro_sensor_agent::DeviceGatewayOption;
  using tessaro_sensor_agent::ExitStatus;
  using tessaro_sensor_agent::ExitStatusToInt;

  DeviceGatewayOption option;
  try {
    option = DeviceGatewayOption::Parse(argc, argv);
  } catch (...) {
    return ExitStatusToInt(
        tessaro_sensor_agent::ReportCommandLineFailure(std::current_exception(), stderr));
  }
  // Start-up (logging, daemon, runtime, handler, pid file, agent) follows
  // here and returns its own status.
  return ExitStatusToInt(ExitStatus::kSuccess);
}
