// The value checks of the command line: log level names, paths and numbers.
#include <fcntl.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "device_gateway/agent/device_gateway_option.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/string_util.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {
namespace {

struct LevelName {
  const char* name;
  LogLevel level;
};

// Several names may share a level. Whole names are compared, so "err" and "error" need separate
// entries and their order does not matter.
constexpr LevelName kLevelNames[] = {
    {"emergency", LogLevel::kEmerg}, {"emerg", LogLevel::kEmerg},      {"alert", LogLevel::kAlert},
    {"critical", LogLevel::kCrit},   {"crit", LogLevel::kCrit},        {"error", LogLevel::kErr},
    {"err", LogLevel::kErr},         {"warning", LogLevel::kWarning},  {"warn", LogLevel::kWarning},
    {"notice", LogLevel::kNotice},   {"information", LogLevel::kInfo}, {"info", LogLevel::kInfo},
    {"debug", LogLevel::kDebug},
};

// Errors that mean "this path is not usable" rather than a system failure.
bool IsPathError(int error_number) {
  switch (error_number) {
    case ENOENT:
    case EACCES:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void ThrowPathError(int error_number, const char* message, const char* path) {
  std::string text = Format("%s: '%s': '%s'", message, path, std::strerror(error_number));
  // The type decides what ParseOption returns: invalid_argument becomes EINVAL, whereas a
  // system_error such as EIO keeps its own number.
  if (IsPathError(error_number)) throw std::invalid_argument(text);
  throw std::system_error(error_number, std::system_category(), text);
}

const char* TestNotEmpty(const char* argument) {
  if (argument == nullptr || *argument == '\0') throw std::invalid_argument("argument is null");
  return argument;
}

// The error number of the access check of `path` for `mode`, 0 when allowed.
int CheckAccess(const char* path, const AccessMode& mode) {
  AccessFlag effective_ids;
  effective_ids.effective_ids = true;
  try {
    // A refusal can arrive as false or as a thrown system_error. Both are turned into one error
    // number, so that callers have a single value to test.
    return GetSystem().Access(AT_FDCWD, path, mode, effective_ids) ? 0 : EACCES;
  } catch (const std::system_error& e) {
    return e.code().value();
  }
}

}  // namespace

LogLevel CStringToLogLevel(const char* name) {
  // strcasecmp must not be given null; as an empty name it matches no entry and ends in the
  // exception below.
  if (name == nullptr) name = "";
  for (const LevelName& entry : kLevelNames) {
    if (strcasecmp(entry.name, name) == 0) return entry.level;
  }
  throw std::invalid_argument(Format("unknown log level: '%s'", name));
}

void TestDirectoryPath(const char* path, const AccessMode& mode, const char* message) {
  TestNotEmpty(path);
  int error_number = CheckAccess(path, mode);
  if (error_number != 0) ThrowPathError(error_number, message, path);
  System& system = GetSystem();
  try {
    // The access check also passes for a regular file. Opening with the Directory flag is what
    // refuses one, with ENOTDIR, which ThrowPathError reports as invalid_argument.
    int fd = system.Open(AT_FDCWD, path,
                         OpenMode(OpenFlag::Read | OpenFlag::Directory | OpenFlag::Path));
    // Only the success of the open matters, so the descriptor is released at once.
    system.CloseForcely(fd);
  } catch (const std::system_error& e) {
    ThrowPathError(e.code().value(), message, path);
  }
}

void TestFileAccess(const char* path, const AccessMode& mode) {
  TestNotEmpty(path);
  int error_number = CheckAccess(path, mode);
  if (error_number != 0) ThrowPathError(error_number, "cannot access", path);
}

// An empty path means no file; its directory is then "." and is checked all
// the same.
void TestPidFilePath(const char* path) {
  // Only null is refused here, not an empty string, so TestNotEmpty would be too strict.
  if (path == nullptr) throw std::invalid_argument("argument is null");
  // The temporary string lives until the end of the full expression, so the pointer from c_str()
  // stays valid throughout the call.
  TestDirectoryPath(GetDirectoryName(path).c_str(), AccessMode::Write, "cannot create pid file");
}

void TestLogFilePath(const char* path) {
  if (path == nullptr) throw std::invalid_argument("argument is null");
  TestDirectoryPath(GetDirectoryName(path).c_str(), AccessMode::Write, "cannot create log file");
}

int64_t StringToInt(const std::string& text) {
  // Leading zeros would read as octal to a human eye; they are refused.
  if (!text.empty() && text[0] == '0' && text != "0") {
    throw std::invalid_argument("invalid numeric form");
  }
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number look too large.
  errno = 0;
  long long value = std::strtoll(begin, &end, 10);
  // The first test catches text without a number, such as "abc"; the second catches a rest after
  // the digits, such as the "x" in "12x".
  if (end == begin || *end != '\0') throw std::invalid_argument("invalid numeric form");
  if (errno == ERANGE) throw std::out_of_range("numeric value is out of range");
  return static_cast<int64_t>(value);
}

int64_t StringToNumber(const char* text, int64_t minimum, int64_t maximum) {
  // Must precede StringToInt, whose std::string parameter cannot be built from null.
  TestNotEmpty(text);
  int64_t value = 0;
  try {
    value = StringToInt(text);
  } catch (const std::exception&) {
    // An overflow in StringToInt gets this text too: with the limits 1 and 255,
    // "99999999999999999999" is "not valid number", while "256" is "out of range".
    throw std::invalid_argument(Format("not valid number: '%s'", text));
  }
  // Both limits are themselves accepted.
  if (value < minimum || value > maximum) {
    throw std::invalid_argument(Format("out of range: '%s'", text));
  }
  return value;
}

}  // namespace tessaro_sensor_agent
