// DeviceGatewayOption: defaults and the argp parser of the command line.
#include "device_gateway/agent/device_gateway_option.h"

#include <argp.h>
#include <cxxabi.h>
#include <errno.h>

#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "device_gateway/platform/error.h"
#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/information_request.h"
#include "device_gateway/platform/service_directory.h"

// Published to argp: the answer to --version and the address in --help.
const char* argp_program_version = "1.0.0";
const char* argp_program_bug_address = "<support@tessaro.example>";

namespace tessaro_sensor_agent {
namespace {

// argp keys: the numbers 1 to 14, so that no option has a short form.
enum OptionKey : int {
  // The range test in ParseOption runs from kNoDaemon to kUseSyslog, so a new key belongs between
  // these two. argp gives a printable key a short option letter, hence the values must stay below
  // 32.
  kNoDaemon = 1,
  kLogLevel,
  kPidFilePath,
  kServiceDirectoryPath,
  kDeviceFilePath,
  kOmitDevicePowerOnSequence,
  kHandler,
  kHandlerConfigFilePath,
  kVerbose,
  kUseDummyDevice,
  kPlatformSerialNumber,
  kMaxNumberOfChildDevices,
  kLogFilePath,
  kUseSyslog,
};

// A null third field means that the option takes no argument, and ParseOption then receives a null
// argument for it. The empty last entry ends the table for argp.
const argp_option kOptions[] = {
    {"no-daemon", kNoDaemon, nullptr, 0, "Run as foreground process", 0},
    {"log-level", kLogLevel, "LEVEL", 0, "Write a log if it's priority >= LEVEL", 0},
    {"pid-file-path", kPidFilePath, "FILE_PATH", 0, "Write the process id to the FILE_PATH", 0},
    {"service-directory-path", kServiceDirectoryPath, "DIRECTORY-PATH", 0,
     "Use DIRECOTRY-PATH as service directory", 0},
    {"device-file-path", kDeviceFilePath, "DEVICE-FILE-PATH", 0,
     "Acess Tessaro SENSOR pareht device via DEVICE-FILE-PATH", 0},
    {"omit-device-power-on-sequence", kOmitDevicePowerOnSequence, nullptr, 0,
     "Omit power-on sequence of Tessaro SENSOR parent device", 0},
    {"handler", kHandler, "HANDLER-NAME", 0, "Use HANDLER-NAME as gateway handler", 0},
    {"handler-config-file-path", kHandlerConfigFilePath, "FILE-PATH", 0,
     "Read FILE-PATH as the configuration of gateway handler", 0},
    {"verbose", kVerbose, nullptr, 0, "Enable verbose mode", 0},
    {"use-dummy-device", kUseDummyDevice, nullptr, 0, "Use dummy parent device", 0},
    {"platform-serial-number", kPlatformSerialNumber, "SERIAL-NUMBER", 0,
     "Set Platform SERIAL-NUMBER", 0},
    {"max-number-of-child-devices", kMaxNumberOfChildDevices, "NUMBER", 0,
     "Support up to NUMBER child devices", 0},
    {"log-file-path", kLogFilePath, "FILE_PATH", 0, "Write logs to the FILE_PATH", 0},
    {"use-syslog", kUseSyslog, nullptr, 0, "Use syslog", 0},
    {},
};

// Finds the long name for an error message. The loop also visits the empty entry that ends
// kOptions, so the name is tested for null first; a key that is not in the table gives an empty
// string.
const char* OptionName(int key) {
  for (const argp_option& option : kOptions) {
    if (option.name != nullptr && option.key == key) return option.name;
  }
  return "";
}

// Applies one option; the checks throw on a bad value.
void ApplyOption(int key, const char* argument, DeviceGatewayOption& option) {
  switch (key) {
    case kNoDaemon:
      option.no_daemon = true;
      break;
    case kLogLevel:
      option.log_level = CStringToLogLevel(argument);
      break;
    case kPidFilePath:
      // The check comes before the assignment because it refuses null, which a std::string must
      // not be given. When it throws, the field keeps its earlier value.
      TestPidFilePath(argument);
      option.pid_file_path = argument;
      break;
    case kServiceDirectoryPath:
      TestDirectoryPath(argument, AccessMode::Read | AccessMode::Write, "invalid directory");
      option.service_directory_path = argument;
      break;
    case kDeviceFilePath:
      TestFileAccess(argument, AccessMode::Read | AccessMode::Write);
      option.device_file_path = argument;
      break;
    case kOmitDevicePowerOnSequence:
      option.omit_device_power_on_sequence = true;
      break;
    case kHandler:
      // An empty name selects the same handler as leaving the option out.
      option.handler_name = argument == nullptr || *argument == '\0' ? "default" : argument;
      break;
    case kHandlerConfigFilePath:
      TestFileAccess(argument, AccessMode::Read);
      option.handler_config_file_path = argument;
      break;
    case kVerbose:
      option.verbose = true;
      break;
    case kUseDummyDevice:
      option.use_dummy_device = true;
      break;
    case kPlatformSerialNumber:
      option.platform_serial_number = argument == nullptr ? "" : argument;
      break;
    case kMaxNumberOfChildDevices:
      // The range makes the narrowing cast lossless: "255" is stored as 255, while "0" and "256"
      // throw before the cast.
      option.max_number_of_child_devices = static_cast<uint8_t>(StringToNumber(argument, 1, 255));
      break;
    case kLogFilePath:
      TestLogFilePath(argument);
      option.log_file_path = argument;
      break;
    case kUseSyslog:
      option.use_syslog = true;
      break;
  }
}

// argp calls this for each option it meets, and with special keys for other arguments and for
// stages of the parse. The input pointer is the option object that Parse handed to argp_parse. An
// error number returned for an option ends the parse and becomes the result of argp_parse.
error_t ParseOption(int key, char* argument, argp_state* state) {
  auto& option = *static_cast<DeviceGatewayOption*>(state->input);
  // argp's own keys lie outside 1 to 14 (ARGP_KEY_ARG is 0, the others are far larger or
  // negative), so they fall through to the second switch.
  if (key >= kNoDaemon && key <= kUseSyslog) {
    // Nothing may unwind through argp's C code: every failure becomes an
    // error number here, with argp's report for the bad values.
    try {
      ApplyOption(key, argument, option);
      return 0;
    } catch (abi::__forced_unwind&) {
      // Thread cancellation is the one unwinding let through. This handler must stand before the
      // catch-all, which would otherwise absorb it and make the C library abort.
      throw;
    } catch (const Interrupted&) {
      return EINTR;
    } catch (const std::invalid_argument& e) {
      // argp_error normally exits the process; under ARGP_NO_EXIT it prints and returns, so the
      // return below is reached. For "--log-level=loud" the text is "'--log-level': unknown log
      // level: 'loud'".
      argp_error(state, "'--%s': %s", OptionName(key), e.what());
      return EINVAL;
    } catch (const std::system_error& e) {
      argp_error(state, "'--%s': %s", OptionName(key), e.what());
      return e.code().value();
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    } catch (...) {
      return ARGP_ERR_UNKNOWN;
    }
  }
  switch (key) {
    case ARGP_KEY_ARG:
      // One stray argument is tolerated; a second one is an error.
      if (state->arg_num == 0) return 0;
      // With the arguments "a b", "a" has arg_num 0 and is accepted, "b" has arg_num 1 and arrives
      // here. Under ARGP_NO_EXIT argp_usage returns after printing, so the error must be returned
      // explicitly.
      argp_usage(state);
      return EINVAL;
    case ARGP_KEY_END:
      return 0;
    default:
      // Tells argp that this parser does not handle the key, which argp accepts for notifications
      // such as ARGP_KEY_INIT.
      return ARGP_ERR_UNKNOWN;
  }
}

const argp kParser = {kOptions, ParseOption, nullptr, "Tessaro SEONSOR Device Gateway",
                      nullptr,  nullptr,     nullptr};

}  // namespace

// The whole table is passed because an abbreviation can only be judged against the other names:
// "--ver" fits both "--verbose" and "--version", "--vers" only the latter.
bool IsInformationRequest(const char* argument) {
  return IsArgpInformationRequest(argument, kOptions);
}

// The numeric, boolean and log level defaults also stand as member initializers in the header, so
// a changed default must be changed in both places. The default device path is not run through
// TestFileAccess, which is applied only to a path given on the command line.
void DeviceGatewayOption::Init() {
  program_name = program_invocation_short_name;
  pid_file_path.clear();
  log_file_path.clear();
  service_directory_path = DefaultServiceDirectory();
  device_file_path = "/dev/ttymxc0";
  handler_name = "default";
  handler_config_file_path.clear();
  platform_serial_number = "NSX0123456789";
  log_level = LogLevel::kErr;
  no_daemon = false;
  omit_device_power_on_sequence = false;
  verbose = false;
  use_dummy_device = false;
  use_syslog = false;
  max_number_of_child_devices = 16;
  gateway_handler.reset();
}

// The result is inverted: true means an ordinary command line. argc is a reference because the
// argument list may be shortened, so the caller must go on with the updated count.
bool CanonicalizeCommandLineArgument(int& argc, char** argv) {
  return !KeepInformationRequestAlone(argc, argv, kOptions);
}

DeviceGatewayOption DeviceGatewayOption::Parse(int argc, char** argv) {
  DeviceGatewayOption option;
  option.Init();
  bool plain = CanonicalizeCommandLineArgument(argc, argv);
  // ARGP_NO_EXIT makes argp return after printing help, usage, version or an error instead of
  // ending the process, which leaves the exit status to the caller.
  error_t error_number = argp_parse(&kParser, argc, argv, ARGP_NO_EXIT, nullptr, &option);
  if (error_number != 0) {
    // Comes first so that EINTR leaves as Interrupted and is not reported as a bad command line.
    TestInterruption(error_number);
    ThrowSystemError(error_number, "invalid command line argument");
  }
  // The parse succeeded but only printed the requested information, so the caller must not start
  // the agent with this option object.
  if (!plain) throw Exit(ExitStatus::kSuccess);
  return option;
}

}  // namespace tessaro_sensor_agent
