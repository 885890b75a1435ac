// The errors of the tool's commands. A Failure ends the command with exit
// status 1 and its text on standard error; ServiceUnavailable is the Failure
// of a call that found nobody listening, which the monitor retries. Any
// thread.
#pragma once

#include <stdexcept>
#include <string>

namespace tessaro_sensor_agent::sensorctl {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
};

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ServiceUnavailable : public Failure {
 public:
  using Failure::Failure;
};

}  // namespace tessaro_sensor_agent::sensorctl
