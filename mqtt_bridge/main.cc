// tessaro-mqtt-bridge: registers with the agent as a sensor-data sink and
// publishes every message it receives to an MQTT broker. The main thread
// sets up logging, becomes a daemon unless told not to, starts the bridge
// and waits for SIGTERM or SIGINT; gRPC's threads take the notifications
// and the broker link's thread publishes them.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "database_service/pid_file.h"
#include "device_gateway/platform/log.h"
#include "mqtt_bridge/bridge_host.h"
#include "mqtt_bridge/bridge_options.h"

const char* argp_program_version = "1.0.0";

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

enum ExitStatus {
  kExitOk = 0,
  kExitStartFailure = 6,
  kExitUnreachable = 7,
  kExitCommandLine = 8,
};

const char kLocation[] = "int main(int, char**)";

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

int WaitForStopSignal(const sigset_t& set) {
  for (;;) {
    const int signal_number = sigwaitinfo(&set, nullptr);
    if (signal_number > 0) return signal_number;
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "sigwaitinfo(2)");
  }
}

int Serve(const BridgeOption& option) {
  // Every thread started from here on inherits the blocked stop signals, so
  // only the wait below takes them.
  const sigset_t stop_signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int status = kExitOk;
  try {
    BridgeHost host(option);
    if (!option.pid_file_path.empty()) WritePidFile(option.pid_file_path);
    host.Start();
    WriteLog(LogLevel::kNotice, "MQTT bridge started");
    const int signal_number = WaitForStopSignal(stop_signals);
    WriteLog(LogLevel::kNotice, "stop requested: signal %d", signal_number);
    host.Shutdown();
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, e, kLocation);
    std::fprintf(stderr, "could not start: %s\n", e.what());
    status = kExitStartFailure;
  }
  if (!option.pid_file_path.empty()) RemovePidFile(option.pid_file_path);
  WriteLog(LogLevel::kInfo, "MQTT bridge stopped");
  return status;
}

int Start(const BridgeOption& option) {
  int fd = 2;
  if (!option.log_file_path.empty()) {
    fd = open(option.log_file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::perror("could not start: open(2) of the log file");
      return kExitStartFailure;
    }
  }
  FileLogger file_logger(option.program_name, fd);
  SyslogLogger syslog_logger(option.program_name);
  file_logger.SetLevel(option.log_level);
  syslog_logger.SetLevel(option.log_level);
  const bool syslog = option.use_syslog || (!option.no_daemon && option.log_file_path.empty());
  Logger::SetLogger(syslog ? static_cast<Logger*>(&syslog_logger) : &file_logger);
  if (!option.no_daemon && daemon(0, 0) != 0) {
    WriteLog(LogLevel::kCrit, "failed to become daemon: errno=%d", errno);
    return kExitStartFailure;
  }
  const int status = Serve(option);
  Logger::SetLogger(nullptr);
  return status;
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge

int main(int argc, char** argv) {
  using namespace tessaro_sensor_agent::mqtt_bridge;
  BridgeOption option;
  try {
    option = BridgeOption::Parse(argc, argv);
  } catch (const ExitRequest&) {
    return kExitOk;
  } catch (const CommandLineError&) {
    return kExitCommandLine;
  } catch (const ConfigFileError& e) {
    std::fprintf(stderr, "could not start: %s\n", e.what());
    return kExitStartFailure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not start: %s\n", e.what());
    return kExitStartFailure;
  } catch (...) {
    std::fputs("reached unreachable code\n", stderr);
    return kExitUnreachable;
  }
  return Start(option);
}
