/*
 * Builds both loggers at one level, then makes one of them the process logger in a separate step.
 * A log file that cannot be opened makes construction throw before the syslog logger exists.
 * Install hands over a raw pointer and this object keeps ownership, so the destructor has to
 * withdraw that pointer before it frees the loggers.
 */
#include "device_gateway/agent/process_loggers.h"

#include <unistd.h>

#include <stdexcept>

#include "device_gateway/agent/device_gateway_option.h"
#include "device_gateway/platform/file_flags.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {
namespace {

int OpenLogFile(const DeviceGatewayOption& option) {
  if (option.log_file_path.empty()) return STDERR_FILENO;
  try {
    // Opened before the daemon step, so the descriptor stays valid after it.
    return GetSystem().Open(
        option.log_file_path.c_str(),
        OpenMode(OpenFlag::Write | OpenFlag::Create | OpenFlag::Truncate | OpenFlag::CloseOnExec,
                 FilePermission::OwnerRead | FilePermission::OwnerWrite));
  } catch (const std::exception&) {
    throw std::runtime_error("failed to create a log file");
  }
}

}  // namespace

ProcessLoggers::ProcessLoggers(const DeviceGatewayOption& option) {
  file_logger_ = std::make_unique<FileLogger>(option.program_name, OpenLogFile(option));
  syslog_logger_ = std::make_unique<SyslogLogger>(option.program_name);
  file_logger_->SetLevel(option.log_level);
  syslog_logger_->SetLevel(option.log_level);
}

ProcessLoggers::~ProcessLoggers() {
  Logger* installed = Logger::GetLogger();
  // A logger that other code has installed since then is neither of these two and stays in place.
  if (installed == file_logger_.get() || installed == syslog_logger_.get()) {
    Logger::SetLogger(nullptr);
  }
  syslog_logger_.reset();
  file_logger_.reset();
}

void ProcessLoggers::Install(const DeviceGatewayOption& option) {
  // With an empty log_file_path and use_syslog false, no_daemon decides: false gives syslog, true
  // gives standard error.
  const bool to_syslog = option.use_syslog || (!option.no_daemon && option.log_file_path.empty());
  Logger::SetLogger(to_syslog ? static_cast<Logger*>(syslog_logger_.get())
                              : static_cast<Logger*>(file_logger_.get()));
}

}  // namespace tessaro_sensor_agent
