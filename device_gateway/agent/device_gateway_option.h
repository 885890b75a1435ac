// The agent's command line: DeviceGatewayOption holds every option with its
// default, and Parse fills it with the C library's argp parser, checking each
// value when it is met (paths must be usable, numbers in range) and reporting
// a bad one in argp's own format on standard error. Used by main's thread
// only, before any other thread exists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device_gateway/platform/file_flags.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {
class GatewayHandler;

struct DeviceGatewayOption {
  std::string program_name;
  std::string pid_file_path;             // empty: no pid file
  std::string log_file_path;             // empty: no log file
  std::string service_directory_path;    // DefaultServiceDirectory()
  std::string device_file_path;          // "/dev/ttymxc0"
  std::string handler_name;              // "default"
  std::string handler_config_file_path;  // empty: no configuration file
  std::string platform_serial_number;    // "NSX0123456789"
  LogLevel log_level = LogLevel::kErr;
  bool no_daemon = false;
  bool omit_device_power_on_sequence = false;
  bool verbose = false;
  bool use_dummy_device = false;
  bool use_syslog = false;
  uint8_t max_number_of_child_devices = 16;
  // Set by main once the handler is created.
  std::shared_ptr<GatewayHandler> gateway_handler;

  // Resets every field to its default (and drops the handler).
  void Init();

  // Parses the command line; may rearrange argv. Throws Exit (status 0)
  // after help, usage or version was printed; std::system_error "invalid
  // command line argument" with argp's error number (EINVAL when argp
  // rejected the line or a value); Interrupted for EINTR.
  static DeviceGatewayOption Parse(int argc, char** argv);
};

// Whether `argument` makes argp print its help, usage or version: "-?",
// "-V" (also together: "-?V"), or "--help", "--usage", "--version" or an abbreviation that argp
// takes for one of them ("--hel", "--usa", "--vers").
bool IsInformationRequest(const char* argument);

// When an information request is among the arguments, makes the first one
// the only argument (so that no other option is checked and nothing else
// starts) and returns false; otherwise returns true.
bool CanonicalizeCommandLineArgument(int& argc, char** argv);

// "emergency"/"emerg" ... "debug", without regard to case; anything else
// throws std::invalid_argument "unknown log level: '<name>'".
LogLevel CStringToLogLevel(const char* name);

// Each returns when the path is usable for `mode` (checked with the
// effective ids), or throws std::invalid_argument (ENOENT, EACCES, ENOTDIR,
// ENAMETOOLONG, ELOOP) or std::system_error (any other error) with
// "<message>: '<path>': '<system text>'".
void TestDirectoryPath(const char* path, const AccessMode& mode, const char* message);
void TestFileAccess(const char* path, const AccessMode& mode);
// The directory of the file must be writable. An empty path (no file) is
// checked against the directory ".".
void TestPidFilePath(const char* path);
void TestLogFilePath(const char* path);

// Strict decimal: no leading zeros, nothing after the digits. Throws
// std::invalid_argument "invalid numeric form" or std::out_of_range.
int64_t StringToInt(const std::string& text);

// StringToInt within [minimum, maximum]; failures throw std::invalid_argument
// "not valid number: '<text>'" or "out of range: '<text>'".
int64_t StringToNumber(const char* text, int64_t minimum, int64_t maximum);

}  // namespace tessaro_sensor_agent
