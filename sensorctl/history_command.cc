// `history SERIAL`: the readings of one child device that the database
// service stored, oldest first, as readable lines or JSON lines.
#include <argp.h>

#include <iostream>
#include <string>

#include "sensor_data_json/number_text.h"
#include "sensor_data_json/time_text.h"
#include "sensorctl/commands.h"
#include "service_clients/stored_readings.h"
#include "sensorctl/output_format.h"
#include "service_clients/database_client.h"
#include "service_clients/failure.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// Keeps one answer well below the database service's result limit.
constexpr std::uint32_t kMaxLimit = 1000;

enum Key { kLimit = 1000, kSince, kUntil, kJson };

// Filled during argp_parse, after which the query goes to ReadHistory as it is. Members no option
// touches keep their defaults: 20 readings, no time bounds, readable lines.
struct HistoryOptions {
  GlobalOptions global;
  HistoryQuery query;
  bool has_serial = false;
  OutputFormat format = OutputFormat::kLine;
};

const struct argp_option kOptions[] = {
    {"limit", kLimit, "COUNT", 0, "Show the newest COUNT readings, 1 to 1000 (default 20)", 0},
    {"since", kSince, "TIME", 0,
     "Only readings measured at or after TIME: unix seconds or local YYYY-MM-DD[ HH:MM[:SS]]", 0},
    {"until", kUntil, "TIME", 0, "Only readings measured at or before TIME", 0},
    {"json", kJson, nullptr, 0, "One JSON object per line instead of readable lines", 0},
    {nullptr, 0, nullptr, 0, nullptr, 0}};

error_t ParseOption(int key, char* arg, struct argp_state* state) {
  auto& options = *static_cast<HistoryOptions*>(state->input);
  const std::string text = arg != nullptr ? arg : "";
  switch (key) {
    case ARGP_KEY_INIT:
      state->child_inputs[0] = &options.global;
      return 0;
    case kLimit:
      ParseArgument(state, [&] {
        // ParseUnsigned is given the bounds 1 to 1000, so an accepted count fits 32 bits and the
        // cast loses nothing.
        options.query.limit =
            static_cast<std::uint32_t>(ParseUnsigned(text, 1, kMaxLimit, "limit"));
      });
      return 0;
    case kSince:
      ParseArgument(state, [&] { options.query.since = ParseTimeText(text, "since"); });
      return 0;
    case kUntil:
      ParseArgument(state, [&] { options.query.until = ParseTimeText(text, "until"); });
      return 0;
    case kJson:
      options.format = OutputFormat::kJson;
      return 0;
    case ARGP_KEY_ARG:
      // argp delivers positional arguments one at a time, so the flag set below makes a second
      // serial number an error.
      if (options.has_serial) argp_error(state, "too many arguments");
      if (*arg == '\0') argp_error(state, "the serial number is empty");
      options.query.serial_number = arg;
      options.has_serial = true;
      return 0;
    case ARGP_KEY_END:
      if (!options.has_serial) argp_error(state, "give the SERIAL number of a child device");
      // Checked at the end since the two options may come in either order. With one missing, its
      // default is the lowest or highest 64-bit value, so the test passes; equal times are
      // accepted, as both ends are included.
      if (options.query.since > options.query.until) argp_error(state, "--since is after --until");
      return 0;
    default:
      return ARGP_ERR_UNKNOWN;
  }
}

}  // namespace

int RunHistoryCommand(int argc, char** argv, const GlobalOptions& global) {
  const struct argp argp = {kOptions,
                            ParseOption,
                            "SERIAL",
                            "Shows the readings of the child device with serial number SERIAL "
                            "that the database service stored, oldest first.",
                            kGlobalOptionsChildren,
                            nullptr,
                            nullptr};
  HistoryOptions options;
  options.global = global;
  argp_parse(&argp, argc, argv, 0, nullptr, &options);

  DatabaseClient database(options.global.service_directory);
  const std::vector<pb::SensorDataMessage> messages = ReadHistory(database, options.query);
  // An empty answer has two meanings, and the device lookup tells them apart: an unknown device is
  // a failure, a known one without readings a normal result. As the lookup runs only here, stored
  // readings are shown even if the device itself is not recorded.
  if (messages.empty()) {
    if (!database.GetChildDeviceBySerialNumber(options.query.serial_number)) {
      throw Failure("unknown child device '" + options.query.serial_number +
                    "': the database service has neither the device nor readings of it");
    }
    // Goes to std::cerr so that a program reading the --json output gets no line that is not JSON.
    // Comparing with a fresh HistoryQuery shows whether a time bound was set, and only then is "in
    // that time" added.
    std::cerr << options.query.serial_number << ": no readings stored"
              << (options.query.since != HistoryQuery().since ||
                          options.query.until != HistoryQuery().until
                      ? " in that time"
                      : "")
              << std::endl;
    return kExitOk;
  }
  for (const pb::SensorDataMessage& message : messages) {
    // No separator is added here, so the line ends have to come from FormatSensorData itself.
    std::cout << FormatSensorData(message, options.format);
  }
  std::cout.flush();
  return kExitOk;
}

}  // namespace tessaro_sensor_agent::sensorctl
