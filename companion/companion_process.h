// The life of a companion program's process (the database service, the MQTT
// bridge): the logger that its log options ask for, a daemon unless told
// not to, and its host serving between start-up and SIGTERM or SIGINT, with
// the pid file. The main thread only.
#pragma once

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "companion/pid_file.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

// The options that every companion program takes for its log and process.
struct CompanionProcessOptions {
  std::string program_name;
  std::string log_file_path;
  std::string pid_file_path;
  LogLevel log_level = LogLevel::kErr;
  bool use_syslog = false;
  bool no_daemon = false;
};

// What a program says on standard error when it could not start.
struct StartFailureTexts {
  // The log file named in the options cannot be opened.
  void (*log_file_failed)();
  // The host failed to start (its exception).
  void (*host_failed)(const std::exception& e);
};

// Blocks SIGTERM and SIGINT in the calling thread, so that every thread
// started from then on inherits the mask and only WaitForStopSignal takes
// them, and ignores SIGPIPE. Returns the stop signals.
sigset_t BlockStopSignals();

// Blocks until SIGTERM or SIGINT arrives and returns its number; a stop
// and continue (EINTR) does not end the wait.
int WaitForStopSignal(const sigset_t& stop_signals);

// Sets up the logger, becomes a daemon unless `options.no_daemon`, runs
// `serve()` and returns its status; `failure_status` when the log file
// cannot be opened or the process cannot become a daemon.
template <typename Serve>
int RunCompanionProcess(const CompanionProcessOptions& options, const StartFailureTexts& texts,
                        int failure_status, Serve serve);

// Makes the host from `option`, writes the pid file, starts the host and
// serves until SIGTERM or SIGINT, then shuts the host down and removes the
// pid file. Logs "<what> started", "stop requested: signal N" and "<what>
// stopped". Returns 0, or `failure_status` when the host failed to start.
template <typename Host, typename Option>
int ServeUntilStopSignal(const Option& option, const CompanionProcessOptions& options,
                         const char* what, const StartFailureTexts& texts, int failure_status);

// Opens the log file of `options` (standard error when none is named) and
// returns its descriptor, or -1.
int OpenCompanionLogFile(const CompanionProcessOptions& options);

template <typename Serve>
int RunCompanionProcess(const CompanionProcessOptions& options, const StartFailureTexts& texts,
                        int failure_status, Serve serve) {
  const int fd = OpenCompanionLogFile(options);
  if (fd < 0) {
    texts.log_file_failed();
    return failure_status;
  }
  FileLogger file_logger(options.program_name, fd);
  SyslogLogger syslog_logger(options.program_name);
  file_logger.SetLevel(options.log_level);
  syslog_logger.SetLevel(options.log_level);
  const bool syslog = options.use_syslog || (!options.no_daemon && options.log_file_path.empty());
  Logger::SetLogger(syslog ? static_cast<Logger*>(&syslog_logger) : &file_logger);
  if (!options.no_daemon && daemon(0, 0) != 0) {
    WriteLog(LogLevel::kCrit, "failed to become daemon: errno=%d", errno);
    Logger::SetLogger(nullptr);
    return failure_status;
  }
  const int status = serve();
  Logger::SetLogger(nullptr);
  return status;
}

template <typename Host, typename Option>
int ServeUntilStopSignal(const Option& option, const CompanionProcessOptions& options,
                         const char* what, const StartFailureTexts& texts, int failure_status) {
  const sigset_t stop_signals = BlockStopSignals();
  int status = 0;
  try {
    Host host(option);
    if (!options.pid_file_path.empty()) WritePidFile(options.pid_file_path);
    host.Start();
    WriteLog(LogLevel::kNotice, "%s started", what);
    const int signal_number = WaitForStopSignal(stop_signals);
    WriteLog(LogLevel::kNotice, "stop requested: signal %d", signal_number);
    host.Shutdown();
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, e, "int main(int, char**)");
    texts.host_failed(e);
    status = failure_status;
  }
  if (!options.pid_file_path.empty()) RemovePidFile(options.pid_file_path);
  WriteLog(LogLevel::kInfo, "%s stopped", what);
  return status;
}

}  // namespace tessaro_sensor_agent
