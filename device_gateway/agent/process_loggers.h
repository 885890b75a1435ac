// The process's two loggers: a file logger (on the log file, or standard
// error) and a syslog logger, both at the option's level, and the choice of
// the one installed as the process logger. Created first by main and
// destroyed last; main's thread only.
#pragma once

#include <memory>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

struct DeviceGatewayOption;

class ProcessLoggers : private NoCopy {
 public:
  // Opens the log file (write, create, truncate, mode 0600), or takes
  // standard error when no file is named. Throws std::runtime_error "failed
  // to create a log file". Installs nothing yet.
  explicit ProcessLoggers(const DeviceGatewayOption& option);
  // Uninstalls; destroys the syslog logger, then the file logger (which
  // closes the log file).
  ~ProcessLoggers();

  // Installs the syslog logger when the option asks for syslog, or when the
  // process becomes a daemon without a log file; the file logger otherwise.
  void Install(const DeviceGatewayOption& option);

  Logger* installed() const { return Logger::GetLogger(); }
  FileLogger& file_logger() { return *file_logger_; }
  SyslogLogger& syslog_logger() { return *syslog_logger_; }

 private:
  std::unique_ptr<FileLogger> file_logger_;
  std::unique_ptr<SyslogLogger> syslog_logger_;
};

}  // namespace tessaro_sensor_agent
