/*
 * Turns the command line into a DatabaseServiceOption. Parse hands argp the option table and the
 * callback ParseOption, which passes each of the program's own keys to Apply; Apply checks the
 * argument and sets one field. A bad argument travels as std::invalid_argument from the checks to
 * ParseOption, which prints it through argp and returns an error code, and Parse turns that code
 * into std::system_error. Fields whose option is not given keep their defaults.
 */
#include "database_service/options.h"

#include <argp.h>
#include <errno.h>
#include <libgen.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <system_error>

#include "device_gateway/platform/information_request.h"

namespace tessaro_sensor_agent {
namespace {

// The keys start at 1 and follow the order of kOptions, because ParseOption finds an option's name
// at kOptions[key - 1]. A new option goes to the same place in both; if it comes last, the range
// check in ParseOption must be extended to it. Such small keys are no printable characters, so
// argp offers no short options for them.
enum OptionKey {
  kNoDaemon = 1,
  kLogLevel,
  kPidFilePath,
  kServiceDirectoryPath,
  kDatabaseFilePath,
  kLogFilePath,
  kUseSyslog,
  kSensorDataMaxAge,
  kSensorDataMaxRows,
  kClientDataMaxBytes,
  kReplaceDamagedDatabase,
};

// The entry of nulls and zeros marks the end of the table for argp.
const struct argp_option kOptions[] = {
    {"no-daemon", kNoDaemon, nullptr, 0, "Run as foreground process", 0},
    {"log-level", kLogLevel, "LEVEL", 0, "Write a log if it's priority >= LEVEL", 0},
    {"pid-file-path", kPidFilePath, "FILE_PATH", 0, "Write the process id to the FILE_PATH", 0},
    {"service-directory-path", kServiceDirectoryPath, "DIRECTORY-PATH", 0,
     "Use DIRECTORY-PATH as service directory", 0},
    {"database-file-path", kDatabaseFilePath, "FILE-PATH", 0,
     "Keep the database in the SQLite file FILE-PATH", 0},
    {"log-file-path", kLogFilePath, "FILE_PATH", 0, "Write logs to the FILE_PATH", 0},
    {"use-syslog", kUseSyslog, nullptr, 0, "Use syslog", 0},
    {"sensor-data-max-age", kSensorDataMaxAge, "SECONDS", 0,
     "Keep sensor data received within the last SECONDS", 0},
    {"sensor-data-max-rows", kSensorDataMaxRows, "NUMBER", 0,
     "Keep at most NUMBER sensor data messages", 0},
    {"client-data-max-bytes", kClientDataMaxBytes, "BYTES", 0,
     "Let the tables of clients take at most BYTES together (default 16777216)", 0},
    {"replace-damaged-database", kReplaceDamagedDatabase, nullptr, 0,
     "Move a damaged database file aside and start with a new one (else refuse to start)", 0},
    {nullptr, 0, nullptr, 0, nullptr, 0}};

// Strict decimal in [min, max]: no sign, no blanks, no leading zeros.
std::int64_t ParseNumber(const char* text, std::int64_t min, std::int64_t max) {
  const std::string value = text != nullptr ? text : "";
  // At most 18 digits always fit in 64 bits, so stoll below cannot overflow. "0" passes, "007" and
  // "+5" do not.
  bool digits = !value.empty() && value.size() <= 18 && (value == "0" || value[0] != '0');
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (!digits) throw std::invalid_argument("not valid number: '" + value + "'");
  const std::int64_t number = std::stoll(value);
  if (number < min || number > max) throw std::invalid_argument("out of range: '" + value + "'");
  return number;
}

// Catches an option written with nothing after its equals sign, which arrives as an empty text.
void RequireNonEmpty(const char* text) {
  if (text == nullptr || *text == '\0') throw std::invalid_argument("argument is null");
}

// The file's directory must exist and be writable, as creating it needs.
void TestFileDirectory(const char* path, const char* what) {
  RequireNonEmpty(path);
  std::string copy(path);
  // dirname may change the text it is given, hence the copy. For a bare "x.log" it returns ".", so
  // the current directory is tested.
  const std::string directory = dirname(&copy[0]);
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    throw std::invalid_argument(std::string(what) + ": '" + directory + "': '" +
                                std::strerror(errno) + "'");
  }
}

// An option given twice keeps its last value. The path fields are assigned only after their check
// has passed.
void Apply(DatabaseServiceOption& option, int key, const char* arg) {
  switch (key) {
    case kNoDaemon:
      option.no_daemon = true;
      break;
    case kUseSyslog:
      option.use_syslog = true;
      break;
    case kLogLevel:
      option.log_level = ParseLogLevel(arg);
      break;
    case kPidFilePath:
      TestFileDirectory(arg, "cannot create pid file");
      option.pid_file_path = arg;
      break;
    case kLogFilePath:
      TestFileDirectory(arg, "cannot create log file");
      option.log_file_path = arg;
      break;
    case kServiceDirectoryPath:
      RequireNonEmpty(arg);
      option.service_directory_path = arg;
      break;
    case kDatabaseFilePath:
      RequireNonEmpty(arg);
      option.database_file_path = arg;
      break;
    case kSensorDataMaxAge:
      // The upper bound is 100 years of 366 days, 3162240000 seconds; the LL is needed because
      // that exceeds a 32-bit int.
      option.sensor_data_max_age_seconds = ParseNumber(arg, 1, 100LL * 366 * 24 * 3600);
      break;
    case kSensorDataMaxRows:
      option.sensor_data_max_messages = ParseNumber(arg, 1, 1000000000LL);
      break;
    case kClientDataMaxBytes:
      // Zero is accepted here, unlike for the two retention limits; the upper bound is 2^40 bytes.
      option.client_data_max_bytes = ParseNumber(arg, 0, 1LL << 40);
      break;
    case kReplaceDamagedDatabase:
      option.replace_damaged_database = true;
      break;
    default:
      break;
  }
}

error_t ParseOption(int key, char* arg, struct argp_state* state) {
  auto& option = *static_cast<DatabaseServiceOption*>(state->input);
  // argp also calls with keys of its own, which lie outside this range; ARGP_KEY_ARG, for one, is
  // 0.
  if (key >= kNoDaemon && key <= kReplaceDamagedDatabase) {
    try {
      Apply(option, key, arg);
    } catch (const std::invalid_argument& e) {
      // argp_error returns here because Parse sets ARGP_NO_EXIT, so the error code must be
      // returned to stop the parsing.
      argp_error(state, "'--%s': %s", kOptions[key - 1].name, e.what());
      return EINVAL;
    }
    return 0;
  }
  // The program takes options only; a bare word on the command line is refused.
  if (key == ARGP_KEY_ARG) {
    argp_usage(state);
    return EINVAL;
  }
  // The usual answer for argp's own notifications, such as the end of the arguments; argp does not
  // treat it as a failure for those.
  return ARGP_ERR_UNKNOWN;
}

}  // namespace

DatabaseServiceOption DatabaseServiceOption::Parse(int argc, char** argv) {
  DatabaseServiceOption option;
  option.program_name = program_invocation_short_name;
  // An information request is answered alone, without checking the rest.
  const bool information = KeepInformationRequestAlone(argc, argv, kOptions);
  static const struct argp parser = {
      kOptions, ParseOption, nullptr, "Tessaro SEONSOR Device Gateway database service",
      nullptr,  nullptr,     nullptr};
  // ARGP_NO_EXIT leaves the exit status to main, which stays silent on EINVAL because argp has
  // already printed the reason.
  error_t error = argp_parse(&parser, argc, argv, ARGP_NO_EXIT, nullptr, &option);
  if (error != 0)
    throw std::system_error(error, std::generic_category(), "invalid command line argument");
  // argp returns 0 after printing the help text too, so only this flag tells such a request from a
  // normal start.
  if (information) throw ExitRequest();
  return option;
}

}  // namespace tessaro_sensor_agent
