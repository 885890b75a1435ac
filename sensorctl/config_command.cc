// `config show|set CHILD`: a child device's configuration. `set` changes the
// stored configuration (starting from the stored one, or the agent's
// defaults), writes it to the database service and then tells the agent,
// which sends it to the device.
#include <argp.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "sensorctl/agent_client.h"
#include "sensorctl/child_lookup.h"
#include "sensorctl/commands.h"
#include "sensorctl/config_report.h"
#include "sensorctl/config_values.h"
#include "sensorctl/database_client.h"
#include "sensorctl/failure.h"
#include "sensorctl/sensorctl.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

enum Key {
  kInterval = 1000,
  kTxPower,
  kEvents,
  kRegisterConfig,
  kPeriodic,
  kForce,
};

struct ConfigOptions {
  GlobalOptions global;
  std::string action;
  ChildReference child;
  int arguments = 0;
  std::optional<std::uint32_t> interval;
  std::optional<pb::TxPowerLevel> tx_power;
  std::optional<std::vector<pb::SensorEventConfig>> events;
  std::optional<std::string> register_config;
  std::optional<bool> periodic;
  bool force = false;

  bool HasChange() const { return interval || tx_power || events || register_config || periodic; }
};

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

void CheckComplete(const ConfigOptions& options, struct argp_state* state) {
  if (options.arguments < 2) argp_error(state, "give the action (show or set) and the CHILD");
  if (options.action == "show" && (options.HasChange() || options.force)) {
    argp_error(state, "show takes no options that change the configuration");
  }
  if (options.action == "set" && !options.HasChange()) {
    argp_error(state,
               "nothing to set: give --interval, --tx-power, --events, --register-config or "
               "--periodic");
  }
}

error_t ParseOption(int key, char* arg, struct argp_state* state) {
  auto& options = *static_cast<ConfigOptions*>(state->input);
  const std::string text = arg != nullptr ? arg : "";
  switch (key) {
    case ARGP_KEY_INIT:
      state->child_inputs[0] = &options.global;
      return 0;
    case kInterval:
      ParseArgument(state, [&] { options.interval = ParseIntervalSeconds(text); });
      return 0;
    case kTxPower:
      ParseArgument(state, [&] { options.tx_power = ParseTxPowerLevel(text); });
      return 0;
    case kEvents:
      ParseArgument(state, [&] { options.events = ParseEventConfigList(text); });
      return 0;
    case kRegisterConfig:
      ParseArgument(state, [&] { options.register_config = ParseRegisterConfigText(text); });
      return 0;
    case kPeriodic:
      ParseArgument(state, [&] { options.periodic = ParseOnOff(text, "periodic measurement"); });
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
      return ARGP_ERR_UNKNOWN;
  }
}

void ApplyChanges(const ConfigOptions& options, pb::ChildDeviceConfig& config) {
  if (options.interval) config.set_interval_of_measurement(*options.interval);
  if (options.tx_power) config.set_tx_power_level(*options.tx_power);
  if (options.events) {
    config.clear_event_configs();
    for (pb::SensorEventConfig event : *options.events) config.add_event_configs(event);
  }
  if (options.register_config) config.set_sensor_register_config(*options.register_config);
  if (options.periodic) config.set_disable_periodic_measurement(!*options.periodic);
}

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

int Set(const ConfigOptions& options) {
  DatabaseClient database(options.global.service_directory);
  const ChildTarget target = ResolveChild(database, options.child);
  if (target.child_number < 1 || target.child_number > kMaxChildNumber) {
    throw Failure(DescribeChild(target) + " has a child number the agent cannot configure");
  }
  std::optional<pb::ChildDeviceConfig> config = database.GetChildDeviceConfig(target.child_number);
  if (!target.device && !config && !options.force) {
    throw Failure("unknown child device " + std::to_string(target.child_number) +
                  ": no device has joined with this number and no configuration is stored "
                  "(--force configures it anyway)");
  }
  if (!config) config = DefaultChildDeviceConfig(target.child_number);
  config->set_child_number(target.child_number);
  ApplyChanges(options, *config);
  const std::string warning = IntervalWarning(config->interval_of_measurement());
  if (!warning.empty()) std::cerr << kProgramName << ": warning: " << warning << std::endl;

  database.SetChildDeviceConfig(*config);
  std::cout << DescribeChild(target) << ": configuration stored:\n";
  PrintChildDeviceConfig(std::cout, *config, "  ");
  std::cout.flush();
  try {
    AgentClient(options.global.service_directory)
        .NotifyChildDeviceConfigChanged(target.child_number);
  } catch (const Failure& e) {
    throw Failure(std::string("the configuration is stored, but the agent was not told: ") +
                  e.what() + "; the agent reads it when it starts");
  }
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
  options.global = global;
  argp_parse(&argp, argc, argv, 0, nullptr, &options);
  return options.action == "show" ? Show(options) : Set(options);
}

}  // namespace tessaro_sensor_agent::sensorctl
