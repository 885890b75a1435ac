// tessaro-sensorctl: the operator's command-line tool for the agent and the
// database service of the gateway (see sensorctl.h).
#include <argp.h>

#include "sensorctl/sensorctl.h"
#include "service_clients/failure.h"

const char* argp_program_version = "1.0.0";

int main(int argc, char** argv) {
  argp_err_exit_status = tessaro_sensor_agent::sensorctl::kExitUsage;
  return tessaro_sensor_agent::sensorctl::RunSensorctl(argc, argv);
}
