// The agent's entry: parse the command line, then start: loggers, daemon,
// runtime, gateway handler, service directory lock and pid file, then the
// agent until it stops. Each stage turns its failures into an exit status
// of its own and, in the foreground, a line on standard error.
#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "device_gateway/agent/agent.h"
#include "device_gateway/agent/device_gateway_option.h"
#include "device_gateway/agent/gateway_handler_registry.h"
#include "device_gateway/agent/process_loggers.h"
#include "device_gateway/handler/gateway_handler.h"
#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/exit_status.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/service_directory.h"
#include "device_gateway/process/command_line_failure.h"
#include "device_gateway/process/pid_file.h"
#include "device_gateway/process/service_directory_lock.h"

namespace tessaro_sensor_agent {
namespace {

constexpr char kStartLocation[] =
    "tessaro_sensor_agent::ExitStatus "
    "{anonymous}::Start(tessaro_sensor_agent::DeviceGatewayOption&)";

// The status and standard-error line of a failure before the agent ran.
ExitStatus ReportStartFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DeviceGatewayOptionError& e) {
    std::fprintf(stderr, "command line argument error: %s\n", e.what());
  } catch (const ServiceDirectoryInUse& e) {
    WriteLog(LogLevel::kErr, "%s", e.what());
    std::fprintf(stderr, "could not start: %s\n", e.what());
  } catch (const std::exception&) {
    std::fprintf(stderr, "could not start\n");
  } catch (...) {
    std::fprintf(stderr, "reached unreachable code\n");
    return ExitStatus::kUnreachable;
  }
  return ExitStatus::kStartUpFailure;
}

// A thread cancellation unwinds as a foreign exception without an object, so
// the catch of abi::__forced_unwind binds a reference to null by design.
__attribute__((no_sanitize("null"))) ExitStatus RunToEnd(Agent& agent,
                                                         DeviceGatewayOption& option) {
  try {
    agent.Run();
    return ExitStatus::kSuccess;
  } catch (abi::__forced_unwind&) {
    // The cancellation may not be absorbed (the thread library would abort),
    // so the process ends here, its pid file removed.
    WriteLogForcedUnwind(LogLevel::kNotice, kStartLocation);
    if (!option.pid_file_path.empty()) RemovePidFile(option.pid_file_path);
    _exit(ExitStatusToInt(ExitStatus::kCanceled));
  } catch (const std::exception& e) {
    // A worker left behind may hold the log for good: nothing more goes
    // through it, the status tells.
    if (!agent.workers_left_behind()) WriteLog(LogLevel::kErr, e, kStartLocation);
    return ExitStatus::kExecutionFailed;
  } catch (...) {
    if (!agent.workers_left_behind()) WriteLogUnknownException(LogLevel::kCrit, kStartLocation);
    return ExitStatus::kUnknownFailure;
  }
}

// Runs the agent; a worker that outlived the grace period still uses the
// runtime, the loggers and the process's static objects (and may hold the
// log's mutexes): then the process ends here, around it, with nothing torn
// down but the pid file.
ExitStatus RunAgent(DeviceGatewayOption& option) {
  Agent agent(option);
  const ExitStatus status = RunToEnd(agent, option);
  if (agent.workers_left_behind()) {
    if (!option.pid_file_path.empty()) RemovePidFileQuietly(option.pid_file_path);
    _exit(ExitStatusToInt(status));
  }
  return status;
}

// A service directory that someone else could have planted is a bad
// option: status 6 with the reason, as for the other options that are
// checked after parsing.
void CheckServiceDirectoryOption(const std::string& path) {
  try {
    CheckServiceDirectory(path, DaemonDirectoryOwners());
  } catch (const UntrustedServiceDirectory& e) {
    throw DeviceGatewayOptionError(e.what());
  }
}

// Everything after option parsing; returns the exit status.
ExitStatus Start(DeviceGatewayOption& option) {
  std::unique_ptr<ProcessLoggers> loggers;
  bool runtime_initialized = false;
  std::unique_ptr<ServiceDirectoryLock> lock;
  ExitStatus status = ExitStatus::kSuccess;
  try {
    loggers = std::make_unique<ProcessLoggers>(option);
    loggers->Install(option);
    if (!option.no_daemon && daemon(0, 0) != 0) {
      WriteLog(LogLevel::kCrit, "failed to become daemon: errno=%d", errno);
      return ExitStatus::kStartUpFailure;
    }
    Runtime::Initialize(option.program_name);
    runtime_initialized = true;
    SetUpGatewayHandler(option);
    // Before the pid file: a second agent must not touch the first one's.
    lock = std::make_unique<ServiceDirectoryLock>(option.service_directory_path);
    if (!option.pid_file_path.empty()) WritePidFile(option.pid_file_path);
  } catch (...) {
    status = ReportStartFailure(std::current_exception());
  }
  if (status == ExitStatus::kSuccess) {
    status = RunAgent(option);
    if (!option.pid_file_path.empty()) RemovePidFile(option.pid_file_path);
  }
  lock.reset();
  option.gateway_handler.reset();
  if (runtime_initialized) Runtime::Finalize();
  return status;
}

}  // namespace
}  // namespace tessaro_sensor_agent

int main(int argc, char** argv) {
  using tessaro_sensor_agent::DeviceGatewayOption;
  using tessaro_sensor_agent::ExitStatusToInt;

  DeviceGatewayOption option;
  try {
    option = DeviceGatewayOption::Parse(argc, argv);
    tessaro_sensor_agent::CheckServiceDirectoryOption(option.service_directory_path);
  } catch (...) {
    return ExitStatusToInt(
        tessaro_sensor_agent::ReportCommandLineFailure(std::current_exception(), stderr));
  }
  return ExitStatusToInt(tessaro_sensor_agent::Start(option));
}
