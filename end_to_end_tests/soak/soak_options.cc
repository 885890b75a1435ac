/*
 * Builds a SoakOptions from the command line, starting at the struct's defaults and overwriting
 * what each argument sets. Arguments are taken from left to right, and the first bad one ends the
 * parse with a message in `error` and no options. A repeated option replaces the earlier value,
 * while a second duration is refused. The run's duration and --fault-interval both go through
 * ParseDuration and so share its suffixes and its limit.
 */
#include "end_to_end_tests/soak/soak_options.h"

#include <cstdlib>
#include <cstring>

namespace tessaro_sensor_agent::end_to_end::soak {
namespace {

// The text after "--NAME=" when `argument` is that option.
std::optional<std::string> OptionValue(const std::string& argument, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  // Searching back from position 0 can match only at the start. "--seed" without "=" does not
  // match and ends as an unknown option.
  if (argument.rfind(prefix, 0) != 0) return std::nullopt;
  return argument.substr(prefix.size());
}

}  // namespace

std::optional<long> ParseDuration(const std::string& text) {
  // strtol would skip blanks and take a sign, so the first character has to be a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  char* end = nullptr;
  const long number = std::strtol(text.c_str(), &end, 10);
  long unit = 1;
  const std::string suffix = end;
  if (suffix == "m") {
    unit = 60;
  } else if (suffix == "h") {
    unit = 3600;
  } else if (!suffix.empty() && suffix != "s") {
    return std::nullopt;
  }
  // A week at most: longer is a typing error, not a soak.
  if (number <= 0 || number > 7 * 24 * 3600 / unit) return std::nullopt;
  // The limit was divided by the unit beforehand, so this cannot overflow: 168h passes (604800 /
  // 3600 = 168), 169h does not.
  return number * unit;
}

std::optional<SoakOptions> ParseSoakOptions(int argc, char** argv, std::string* error) {
  SoakOptions options;
  bool has_duration = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (auto value = OptionValue(argument, "seed")) {
      char* end = nullptr;
      options.seed = std::strtoul(value->c_str(), &end, 10);
      if (value->empty() || *end != '\0' || (*value)[0] == '-') {
        *error = "'--seed': '" + *value + "' is no whole number";
        return std::nullopt;
      }
    } else if (auto speed = OptionValue(argument, "speed")) {
      char* end = nullptr;
      // strtod also reads "nan", for which both comparisons are false; the negated range test
      // below therefore refuses it.
      options.speed = std::strtod(speed->c_str(), &end);
      if (speed->empty() || *end != '\0' || !(options.speed >= 0.001 && options.speed <= 100000)) {
        *error = "'--speed': '" + *speed + "' is no factor from 0.001 to 100000";
        return std::nullopt;
      }
    } else if (auto interval = OptionValue(argument, "fault-interval")) {
      const std::optional<long> seconds = ParseDuration(*interval);
      if (!seconds) {
        *error = "'--fault-interval': '" + *interval + "' is no duration";
        return std::nullopt;
      }
      options.fault_interval_seconds = *seconds;
    } else if (argument == "--keep") {
      options.keep = true;
    } else if (argument.rfind("-", 0) == 0) {
      *error = "unknown option '" + argument + "'";
      return std::nullopt;
    } else if (has_duration) {
      *error = "unexpected argument '" + argument + "'";
      return std::nullopt;
    } else {
      const std::optional<long> seconds = ParseDuration(argument);
      if (!seconds) {
        *error = "'" + argument + "' is no duration (seconds, or with an s, m or h suffix)";
        return std::nullopt;
      }
      options.duration_seconds = *seconds;
      has_duration = true;
    }
  }
  // Checked only after the loop, because the duration may stand before, between or after the
  // options.
  if (!has_duration) {
    *error = "give the DURATION of the run";
    return std::nullopt;
  }
  return options;
}

}  // namespace tessaro_sensor_agent::end_to_end::soak
