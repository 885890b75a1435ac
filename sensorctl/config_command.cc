// `config show|set CHILD`: a child device's configuration. `set` changes the
// stored configuration (starting from the stored one, or the agent's
// defaults), writes it to the database service and then tells the agent,
// which sends it to the device.
#include <argp.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "sensorctl/child_lookup.h"
#include "sensorctl/commands.h"
#include "sensorctl/config_change.h"
#include "sensorctl/config_report.h"
#include "sensorctl/config_values.h"
#include "sensorctl/database_client.h"
#include "sensorctl/failure.h"
#include "sensorctl/sensorctl.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// Values from 1000 up lie outside the character range, so argp treats these options as long-only
// and they cannot clash with a short option's letter.
enum Key {
  kInterval = 1000,
  kTxPower,
  kEvents,
  kRegisterConfig,
  kPeriodic,
  kForce,
};

// What one parse collects. argp hands it to ParseOption as state->input, and Show or Set reads it
// once parsing has ended. `arguments` counts the positional arguments seen so far.
struct ConfigOptions {
  GlobalOptions global;
  std::string action;
  ChildReference child;
  int arguments = 0;
  ConfigChange change;
  bool force = false;
};

// An entry with neither name nor key is a group heading, and the all-zero entry ends the table.
// The number in each row is the group, which keeps these options together in the help text.
const struct argp_option kOptions[] = {
    {nullptr, 0, nullptr, 0, "Options of set (each leaves the rest as it is):", 1},
    {"interval", kInterval, "SECONDS", 0,
     "Interval of measurement in seconds (the agent uses 90 to 10800)", 1},
    {"tx-power", kTxPower, "LEVEL", 0, "Radio tx power level: low, mid or high", 1},
    {"events", kEvents, "LIST", 0,
     "Event configurations, comma-separated (single-tap-low, free-fall-50cm, "
     "magnetic-field-detection ...); 'none' clears them",
     1},
    {"register-config", kRegisterConfig, "TEXT", 0,
     "Register configuration: a register list in the serial protocol's hexadecimal encoding; "
     "'' clears it",
     1},
    {"periodic", kPeriodic, "on|off", 0, "Periodic measurement on or off", 1},
    {"force", kForce, nullptr, 0,
     "Configure a child number that no device has joined with and that has no stored "
     "configuration",
     1},
    {nullptr, 0, nullptr, 0, nullptr, 0}};

// Takes the positional arguments in order. The counter is raised after it is read, so the first
// call sees 0 and takes the action, the second sees 1 and takes the child, and a third is an
// error. With the flags used here argp_error ends the process, so nothing after it runs.
void TakeArgument(ConfigOptions& options, struct argp_state* state, const char* arg) {
  switch (options.arguments++) {
    case 0:
      options.action = arg;
      if (options.action != "show" && options.action != "set") {
        argp_error(state, "unknown action '%s'; use show or set", arg);
      }
      return;
    case 1:
      ParseArgument(state, [&] { options.child = ParseChildReference(arg); });
      return;
    default:
      argp_error(state, "too many arguments");
  }
}

// Holds the checks that need the whole command line. Options may stand before or after the action,
// so whether they fit it is known only at ARGP_KEY_END.
void CheckComplete(const ConfigOptions& options, struct argp_state* state) {
  if (options.arguments < 2) argp_error(state, "give the action (show or set) and the CHILD");
  if (options.action == "show" && (options.change.HasChange() || options.force)) {
    argp_error(state, "show takes no options that change the configuration");
  }
  // HasChange does not look at `force`, so "set 5 --force" alone is still nothing to set.
  if (options.action == "set" && !options.change.HasChange()) {
    argp_error(state,
               "nothing to set: give --interval, --tx-power, --events, --register-config or "
               "--periodic");
  }
}

error_t ParseOption(int key, char* arg, struct argp_state* state) {
  auto& options = *static_cast<ConfigOptions*>(state->input);
  // arg is null for --force and for argp's own events, and a std::string must not be built from a
  // null pointer.
  const std::string text = arg != nullptr ? arg : "";
  switch (key) {
    case ARGP_KEY_INIT:
      // Gives the first parser in kGlobalOptionsChildren its own input, so it works on the global
      // options inside this ConfigOptions.
      state->child_inputs[0] = &options.global;
      return 0;
    case kInterval:
      ParseArgument(state, [&] { options.change.interval = ParseIntervalSeconds(text); });
      return 0;
    case kTxPower:
      ParseArgument(state, [&] { options.change.tx_power = ParseTxPowerLevel(text); });
      return 0;
    case kEvents:
      ParseArgument(state, [&] { options.change.events = ParseEventConfigList(text); });
      return 0;
    case kRegisterConfig:
      ParseArgument(state, [&] { options.change.register_config = ParseRegisterConfigText(text); });
      return 0;
    case kPeriodic:
      ParseArgument(state,
                    [&] { options.change.periodic = ParseOnOff(text, "periodic measurement"); });
      return 0;
    case kForce:
      options.force = true;
      return 0;
    case ARGP_KEY_ARG:
      TakeArgument(options, state, arg);
      return 0;
    case ARGP_KEY_END:
      CheckComplete(options, state);
      return 0;
    default:
      // Tells argp that this parser does not handle the key, which leaves it to the other parsers.
      return ARGP_ERR_UNKNOWN;
  }
}

// Gathers three independent facts: the joined device, the stored configuration and the one the
// device reported. Any one of them is enough for a report, and the parts that are absent are
// described as such. Only when all three are absent does it throw.
int Show(const ConfigOptions& options) {
  DatabaseClient database(options.global.service_directory);
  const ChildTarget target = ResolveChild(database, options.child);
  const std::optional<pb::ChildDeviceConfig> stored =
      database.GetChildDeviceConfig(target.child_number);
  const std::optional<ReportedConfig> reported = ReadReportedConfig(database, target);
  if (!target.device && !stored && !reported) {
    throw Failure("unknown child device " + std::to_string(target.child_number) +
                  ": no device has joined with this number and no configuration is stored");
  }
  std::cout << DescribeChild(target);
  // Online or offline is known only for a device that has joined, so a child with just a
  // configuration gets neither word.
  if (target.device) std::cout << (target.device->online() ? ", online" : ", offline");
  std::cout << "\n";
  if (stored) {
    std::cout << "stored configuration:\n";
    PrintChildDeviceConfig(std::cout, *stored, "  ");
  } else {
    std::cout << "stored configuration: none (the agent uses its defaults)\n";
  }
  if (reported) {
    PrintReportedConfig(std::cout, *reported);
  } else {
    std::cout << "configuration on the device: nothing reported yet\n";
  }
  return kExitOk;
}

// Stores first and notifies last. A Failure from StoreConfigChange leaves before anything is
// printed, while one from TellAgentOfConfigChange comes after the stored configuration has been
// shown.
int Set(const ConfigOptions& options) {
  DatabaseClient database(options.global.service_directory);
  const StoredConfigChange stored =
      StoreConfigChange(database, options.child, options.change, options.force);
  // The warning goes to standard error, which keeps standard output to the result itself. It does
  // not stop the change, which is already stored.
  if (!stored.warning.empty()) {
    std::cerr << kProgramName << ": warning: " << stored.warning << std::endl;
  }
  std::cout << DescribeChild(stored.target) << ": configuration stored:\n";
  PrintChildDeviceConfig(std::cout, stored.config, "  ");
  // The next call may throw; flushing first puts the stored configuration on the screen ahead of
  // any error message.
  std::cout.flush();
  TellAgentOfConfigChange(options.global.service_directory, stored.target.child_number);
  std::cout << "the agent will send it to the device\n";
  return kExitOk;
}

}  // namespace

int RunConfigCommand(int argc, char** argv, const GlobalOptions& global) {
  const struct argp argp = {kOptions,
                            ParseOption,
                            "show|set CHILD",
                            "Shows or changes a child device's configuration. CHILD is a child "
                            "number (1 to 255) or a serial number.",
                            kGlobalOptionsChildren,
                            nullptr,
                            nullptr};
  ConfigOptions options;
  // Copied before parsing, so the options given ahead of the command are the starting values for
  // the child parser.
  options.global = global;
  // With flags 0, argp exits the process on a usage error. When it returns, TakeArgument and
  // CheckComplete have made sure that the action is "show" or "set", which is why the line below
  // tests for only one of them.
  argp_parse(&argp, argc, argv, 0, nullptr, &options);
  return options.action == "show" ? Show(options) : Set(options);
}

}  // namespace tessaro_sensor_agent::sensorctl
