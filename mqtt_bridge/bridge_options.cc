/*
 * Turns the command line, an optional TOML file and the service manager's credential directory
 * into one BridgeOption. argp calls ParseOption for the options it finds; each value is tried on a
 * scratch BridgeOption, so a bad one is reported under its option name, and is then recorded as
 * text. Parse afterwards starts from fresh defaults, applies the file and replays the recorded
 * entries over it, which is how the command line wins. The checks across several options come
 * last, when both sources and the credential are merged.
 */
#include "mqtt_bridge/bridge_options.h"

#include <argp.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "device_gateway/platform/information_request.h"
#include "mqtt_bridge/config_file.h"
#include "mqtt_bridge/secret_file.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

// The build decides the default directory.
const char* ServiceDirectoryHelp() {
  // Static because kOptions keeps the raw pointer for as long as argp may print help. Being local
  // to the function, the string is also built in time for the table's own initialization.
  static const std::string text =
      std::string("The agent's service directory (default ") + DefaultServiceDirectory() + ")";
  return text.c_str();
}

constexpr int kFirstKey = 256;  // above every short option character
// Shared by the table and ParseOption, which must tell this entry from those it hands to
// ApplyOption.
constexpr char kConfigFilePath[] = "config-file-path";

// Long options only; the key of entry i is kFirstKey + i. A flag has no
// argument. The password itself is never an option: only its file.
const struct argp_option kOptions[] = {
    {"service-directory-path", kFirstKey + 0, "DIRECTORY-PATH", 0, ServiceDirectoryHelp(), 0},
    {"name", kFirstKey + 1, "NAME", 0,
     "Register with the agent as the sink NAME (default mqtt-bridge)", 0},
    {"features", kFirstKey + 2, "LIST", 0,
     "Take these message features: logger-data, child-detection, adjustment, or none "
     "(default logger-data,child-detection)",
     0},
    {"platform-serial-number", kFirstKey + 3, "SERIAL-NUMBER", 0,
     "This gateway's serial number in the topics (default: the one the database service holds)", 0},
    {"broker-host", kFirstKey + 4, "HOST", 0, "The MQTT broker's host (default localhost)", 0},
    {"broker-port", kFirstKey + 5, "PORT", 0, "The MQTT broker's port (default 1883)", 0},
    {"topic-prefix", kFirstKey + 6, "PREFIX", 0, "The first topic level(s) (default tessaro)", 0},
    {"client-id", kFirstKey + 7, "ID", 0,
     "The MQTT client id (default tessaro-<platform serial number>)", 0},
    {"qos", kFirstKey + 8, "QOS", 0, "Publish with QoS 0, 1 or 2 (default 1)", 0},
    {"keepalive", kFirstKey + 9, "SECONDS", 0, "The MQTT keepalive interval (default 60)", 0},
    {"buffer-size", kFirstKey + 10, "NUMBER", 0,
     "Hold up to NUMBER messages while the broker is away; the oldest go first (default 10000)", 0},
    {"cafile", kFirstKey + 11, "FILE-PATH", 0,
     "Use TLS and trust the broker's certificate when this CA signed it", 0},
    {"certfile", kFirstKey + 12, "FILE-PATH", 0, "The client certificate for TLS", 0},
    {"keyfile", kFirstKey + 13, "FILE-PATH", 0, "The client certificate's key for TLS", 0},
    {"username", kFirstKey + 14, "NAME", 0, "The user name for the broker", 0},
    {"password-file", kFirstKey + 15, "FILE-PATH", 0,
     "Read the broker password from the first line of this file (default: systemd's "
     "credential mqtt-password, when one is given)",
     0},
    {"pid-file-path", kFirstKey + 16, "FILE_PATH", 0, "Write the process id to the FILE_PATH", 0},
    {"log-file-path", kFirstKey + 17, "FILE_PATH", 0, "Write logs to the FILE_PATH", 0},
    {"log-level", kFirstKey + 18, "LEVEL", 0, "Write a log if it's priority >= LEVEL", 0},
    {"no-daemon", kFirstKey + 19, nullptr, 0, "Run as foreground process", 0},
    {"use-syslog", kFirstKey + 20, nullptr, 0, "Use syslog", 0},
    {kConfigFilePath, kFirstKey + 21, "FILE-PATH", 0,
     "Read options from this TOML file, with the long option names as keys; options on the "
     "command line win",
     0},
    {"home-assistant-discovery", kFirstKey + 22, "PREFIX", OPTION_ARG_OPTIONAL,
     "Publish Home Assistant's MQTT discovery configurations below PREFIX (default "
     "homeassistant)",
     0},
    {"accept-commands", kFirstKey + 23, nullptr, 0,
     "Take child device configurations from MQTT (<prefix>/<platform serial>/<child "
     "serial>/config/set) and, with --home-assistant-discovery, removals of children from "
     "Home Assistant (.../remove); only for a broker that authenticates its clients",
     0},
    {"state-directory-path", kFirstKey + 24, "DIRECTORY-PATH", 0,
     "Keep the spool of messages not yet published in this directory (default "
     "/var/lib/tessaro-mqtt-bridge)",
     0},
    {"spool-size", kFirstKey + 25, "MIB", 0,
     "Keep up to MIB mebibytes of messages in the spool, the oldest dropped first (default 256, "
     "0 for memory only)",
     0},
    {"spool-commit-interval", kFirstKey + 26, "MS", 0,
     "Answer the agent at once and write the spool every MS milliseconds, fewer bytes for a loss "
     "of that much on a kill (default 0: answer once each message is written)",
     0},
    {"metrics-file-path", kFirstKey + 27, "FILE-PATH", 0,
     "Write the tessaro_mqtt_* metrics as Prometheus text to this file every 10 s (default: none)",
     0},
    {"capath", kFirstKey + 28, "DIRECTORY-PATH", 0,
     "Use TLS and trust the broker's certificate when a CA of this directory signed it "
     "(OpenSSL's hashed form, such as /etc/ssl/certs)",
     0},
    {nullptr, 0, nullptr, 0, nullptr, 0}};
// Leaves out the null entry that ends the table for argp. The last offset is 28, so the count is
// 29 and ParseOption accepts the keys 256 to 284. A new entry must stand at the position its
// offset names, because the key is turned back into an index.
constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0] - 1;

// What argp found, in order, each already checked once.
struct CommandLine {
  // Name and value pairs in the order given. A repeated option is kept each time and replayed in
  // that order.
  std::vector<std::pair<std::string, std::string>> entries;
  // Takes the values for checking during the parse; Parse does not build its result from it.
  BridgeOption scratch;
  // Kept apart from the entries, since the file has to be applied before them. When the option is
  // repeated the last path stays; empty means no file.
  std::string config_file_path;
};

// argp's callback. For "--broker-port=1884" the key is 261, which gives index 5 and records the
// pair "broker-port" and "1884".
error_t ParseOption(int key, char* arg, struct argp_state* state) {
  auto& command_line = *static_cast<CommandLine*>(state->input);
  if (key >= kFirstKey && key < kFirstKey + kOptionCount) {
    const struct argp_option& entry = kOptions[key - kFirstKey];
    // A flag, or an optional argument left out, reads "true".
    const bool flag =
        entry.arg == nullptr || ((entry.flags & OPTION_ARG_OPTIONAL) && arg == nullptr);
    const std::string value = flag ? "true" : (arg != nullptr ? arg : "");
    if (std::strcmp(entry.name, kConfigFilePath) == 0) {
      if (value.empty()) {
        argp_error(state, "'--%s': argument is null", entry.name);
        // argp runs with ARGP_NO_EXIT, so argp_error returns after printing, and this code is what
        // ends the parse.
        return EINVAL;
      }
      command_line.config_file_path = value;
      return 0;
    }
    try {
      // Checked here although it is applied again later: at this point argp can still print the
      // message with the option's name.
      ApplyOption(command_line.scratch, entry.name, value);
    } catch (const std::exception& e) {
      argp_error(state, "'--%s': %s", entry.name, e.what());
      return EINVAL;
    }
    command_line.entries.emplace_back(entry.name, value);
    return 0;
  }
  // The bridge takes no positional arguments, so the first one ends the parse with the usage text.
  if (key == ARGP_KEY_ARG) {
    argp_usage(state);
    return EINVAL;
  }
  // argp also calls with keys of its own, such as the start and end of parsing. This answer leaves
  // them to argp and is no error for them.
  return ARGP_ERR_UNKNOWN;
}

// argp takes any unambiguous abbreviation: "--password=secret" would be read
// as a password file named "secret", and an error would show the name. Such
// an argument is refused without its value.
bool RefusePasswordAbbreviation(int argc, char** argv) {
  static const std::string kFull = "password-file";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // What follows a bare "--" is positional and cannot be an option.
    if (argument == "--") return false;
    // "--p" alone also fits platform-serial-number and pid-file-path, so argp refuses it as
    // ambiguous; "--pa" is the shortest form that reaches password-file.
    if (argument.rfind("--pa", 0) != 0) continue;
    // For "--password=x" the '=' is at 10, so 8 characters are taken: "password". Without a '='
    // find gives npos, and the length stays large enough to take the rest.
    const std::string name = argument.substr(2, argument.find('=') - 2);
    // The full name passes. A name that is no beginning of it, such as "path", is left for argp to
    // reject.
    if (name != kFull && kFull.rfind(name, 0) == 0) {
      std::fprintf(stderr,
                   "%s: '--%s': give the broker password in a file: --password-file=FILE-PATH\n",
                   program_invocation_short_name, name.c_str());
      return true;
    }
  }
  return false;
}

}  // namespace

// The steps depend on their order: refusal of abbreviations, argp, file, recorded entries,
// credential, and the check of the whole set.
BridgeOption BridgeOption::Parse(int argc, char** argv) {
  // An information request is answered alone, without checking the rest.
  const bool information = KeepInformationRequestAlone(argc, argv, kOptions);
  static const struct argp parser = {
      kOptions,
      ParseOption,
      nullptr,
      "Tessaro SEONSOR Device Gateway MQTT bridge: publishes the agent's sensor data to an MQTT "
      "broker",
      nullptr,
      nullptr,
      nullptr};
  CommandLine command_line;
  // Must come before argp_parse, which would accept the abbreviation and might print its value in
  // an error.
  if (!information && RefusePasswordAbbreviation(argc, argv)) throw CommandLineError();
  if (argp_parse(&parser, argc, argv, ARGP_NO_EXIT, nullptr, &command_line) != 0) {
    throw CommandLineError();
  }
  // ARGP_NO_EXIT makes argp return after printing the requested information as well, so the caller
  // is told to end by this exception.
  if (information) throw ExitRequest();

  // A new object, not the scratch one: values from the command line already in it would be
  // overwritten by the file.
  BridgeOption option;
  option.program_name = program_invocation_short_name;
  if (!command_line.config_file_path.empty()) {
    option.config_file_path = command_line.config_file_path;
    ApplyConfigFile(option, command_line.config_file_path);
  }
  // After the file on purpose: with broker-port 8883 in the file and --broker-port=1884 on the
  // command line, 1884 is stored last and stays.
  for (const auto& [key, value] : command_line.entries) ApplyOption(option, key, value);
  // The credential is a fallback, used when neither the command line nor the file named a password
  // file. The flag records where the path came from.
  if (option.password_file.empty()) {
    option.password_file = PasswordCredentialPath(std::getenv("CREDENTIALS_DIRECTORY"));
    option.password_from_credential = !option.password_file.empty();
  }
  try {
    // Waits until the sources are merged, because a key file may come from the command line and
    // its certificate from the configuration file.
    CheckOptionSet(option);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "%s: %s\n", option.program_name.c_str(), e.what());
    throw CommandLineError();
  }
  return option;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
