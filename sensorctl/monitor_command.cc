// `monitor`: registers with the agent as a sensor-data sink and prints each
// reading it receives as a line (or a JSON line) until Ctrl-C.
#include <argp.h>

#include <string>

#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "sensor_data_json/number_text.h"
#include "sensor_data_json/sensor_names.h"
#include "sensorctl/commands.h"
#include "sensorctl/monitor_session.h"
#include "service_clients/service_paths.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

// Starting at 1000 keeps the keys clear of the printable characters, so argp offers these options
// by their long names only.
enum Key { kName = 1000, kFeatures, kJson, kNoRetry, kRetryInterval };

const struct argp_option kOptions[] = {
    {"name", kName, "NAME", 0,
     "Register as the sink NAME, a single file name (default: sensorctl-<pid>)", 0},
    {"features", kFeatures, "LIST", 0,
     "Also take these kinds of messages, comma-separated: logger-data (readings uploaded "
     "later), child-detection (children going online/offline), adjustment (temperature "
     "adjustment values). Without it only plain readings arrive",
     0},
    {"json", kJson, nullptr, 0, "Print one JSON object per line instead of readable lines", 0},
    {"no-retry", kNoRetry, nullptr, 0,
     "Fail when the agent is not running instead of waiting for it", 0},
    {"retry-interval", kRetryInterval, "SECONDS", 0,
     "Try to register every SECONDS while the agent is not running (default 3)", 0},
    {nullptr, 0, nullptr, 0, nullptr, 0}};

// argp calls this for each option and for its own stages: ARGP_KEY_INIT first, ARGP_KEY_END once
// the arguments are used up. argp_error prints its message and ends the program, so the code after
// it runs for accepted input only.
error_t ParseOption(int key, char* arg, struct argp_state* state) {
  auto& options = *static_cast<MonitorOptions*>(state->input);
  // arg is null for options without a value, such as --json, and a std::string must not be built
  // from null.
  const std::string text = arg != nullptr ? arg : "";
  switch (key) {
    case ARGP_KEY_INIT:
      // Gives the child parser of the global options its target, so they may also follow the
      // command's name.
      state->child_inputs[0] = &options.global;
      return 0;
    case kName:
      if (text.empty()) argp_error(state, "the sink name is empty");
      options.name = text;
      return 0;
    case kFeatures:
      ParseArgument(state, [&] { options.features = ParseFeatureList(text); });
      return 0;
    case kJson:
      options.format = OutputFormat::kJson;
      return 0;
    case kNoRetry:
      options.retry = false;
      return 0;
    case kRetryInterval:
      ParseArgument(state, [&] {
        options.retry_interval =
            std::chrono::seconds(ParseUnsigned(text, 1, 3600, "retry interval"));
      });
      return 0;
    case ARGP_KEY_ARG:
      argp_error(state, "monitor takes no arguments");
      return 0;
    case ARGP_KEY_END: {
      if (options.name.empty()) {
        options.name = "sensorctl-" + std::to_string(GetSystem().GetProcessId());
      }
      // Checked at the end because the outcome depends on the service directory as well as the
      // name, and their options may come in either order. Without --name, process 4321 is checked
      // as sensorctl-4321.
      const std::string problem = SinkNameProblem(options.global.service_directory, options.name);
      if (!problem.empty()) argp_error(state, "%s", problem.c_str());
      return 0;
    }
    default:
      return ARGP_ERR_UNKNOWN;
  }
}

}  // namespace

int RunMonitorCommand(int argc, char** argv, const GlobalOptions& global) {
  const struct argp argp = {kOptions,
                            ParseOption,
                            nullptr,
                            "Registers with the agent as a sensor-data sink and prints every "
                            "reading it sends, one line each, until Ctrl-C (then it "
                            "unregisters).",
                            kGlobalOptionsChildren,
                            nullptr,
                            nullptr};
  // The session keeps a reference to this object, so it has to live until RunMonitor returns. The
  // global options are copied in before parsing, so that values given before the command's name
  // are the starting point.
  MonitorOptions options;
  options.global = global;
  argp_parse(&argp, argc, argv, 0, nullptr, &options);
  return RunMonitor(options);
}

}  // namespace tessaro_sensor_agent::sensorctl
