/*
 * Turns the name of a log level into its LogLevel by searching a table from the top, ignoring
 * case.
 */
#include "companion/log_level_name.h"

#include <strings.h>

#include <stdexcept>
#include <string>

namespace tessaro_sensor_agent {
namespace {

// Several levels have a long and a short spelling, each a row of its own; a further spelling needs
// only another row.
const struct {
  const char* name;
  LogLevel level;
} kLogLevelNames[] = {
    {"emergency", LogLevel::kEmerg}, {"emerg", LogLevel::kEmerg},      {"alert", LogLevel::kAlert},
    {"critical", LogLevel::kCrit},   {"crit", LogLevel::kCrit},        {"error", LogLevel::kErr},
    {"err", LogLevel::kErr},         {"warning", LogLevel::kWarning},  {"warn", LogLevel::kWarning},
    {"notice", LogLevel::kNotice},   {"information", LogLevel::kInfo}, {"info", LogLevel::kInfo},
    {"debug", LogLevel::kDebug}};

}  // namespace

LogLevel ParseLogLevel(const char* name) {
  // strcasecmp and the std::string in the message both need a non-null pointer, so a null name is
  // replaced before either uses it.
  const char* text = name != nullptr ? name : "";
  for (const auto& entry : kLogLevelNames) {
    if (strcasecmp(text, entry.name) == 0) return entry.level;
  }
  throw std::invalid_argument(std::string("unknown log level: '") + text + "'");
}

}  // namespace tessaro_sensor_agent
