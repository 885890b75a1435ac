/*
 * Splits the command line in two and hands the second half on. The top-level parser takes the
 * options before the command's name, looks the name up in kCommands and stops there. RunSensorctl
 * then builds a new argument vector for the command, which is left to parse it. What the command
 * returns becomes the exit status, and the failures it throws end here as a line on standard
 * error.
 */
#include "sensorctl/sensorctl.h"

#include <argp.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "device_gateway/platform/service_directory.h"
#include "sensorctl/commands.h"
#include "service_clients/failure.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv, const GlobalOptions& global);
};

// kDoc lists the same commands by hand, so a change here needs one there too.
const Command kCommands[] = {
    {"monitor", RunMonitorCommand}, {"devices", RunDevicesCommand},
    {"config", RunConfigCommand},   {"correction", RunCorrectionCommand},
    {"history", RunHistoryCommand}, {"status", RunStatusCommand},
};

// argp prints the part before the \v ahead of the option list and the rest after it.
const char kDoc[] =
    "Operates a Tessaro SEONSOR Device Gateway: talks to the agent and the database service over "
    "their sockets in the service directory."
    "\vCommands:\n"
    "  monitor                       print readings as the agent sends them\n"
    "  devices                       list the devices and their states\n"
    "  config show|set CHILD         a child device's configuration\n"
    "  correction show|set|clear SERIAL   a child device's sensor corrections\n"
    "  history SERIAL                the readings the database service stored\n"
    "  status                        what the agent counted: link, children, sinks, database\n"
    "\n"
    "'tessaro-sensorctl COMMAND --help' describes a command's options.\n"
    "Exit status: 0 done, 1 failed (the reason is on standard error),\n"
    "2 bad command line (also a service directory that is a symbolic link, writable by others,\n"
    "or owned by another user than yours, root's or the service's).";

struct TopLevel {
  GlobalOptions global;
  const Command* command = nullptr;
  int command_index = 0;
};

const Command* FindCommand(const char* name) {
  for (const Command& command : kCommands) {
    if (std::strcmp(command.name, name) == 0) return &command;
  }
  return nullptr;
}

error_t ParseTopLevel(int key, char* arg, struct argp_state* state) {
  auto* top = static_cast<TopLevel*>(state->input);
  switch (key) {
    case ARGP_KEY_INIT:
      state->child_inputs[0] = &top->global;
      return 0;
    case ARGP_KEY_ARG:
      // The command's name: the rest of the line belongs to the command.
      top->command = FindCommand(arg);
      if (top->command == nullptr) argp_error(state, "unknown command '%s'", arg);
      // state->next is already past the name. For 'tessaro-sensorctl monitor --json' it is 2,
      // which gives index 1; setting it to argc then keeps this parser away from --json.
      top->command_index = state->next - 1;
      state->next = state->argc;
      return 0;
    case ARGP_KEY_END:
      // Both argp_error calls end the program, so RunSensorctl can use the command without a null
      // check.
      if (top->command == nullptr) argp_error(state, "no command given");
      return 0;
    default:
      return ARGP_ERR_UNKNOWN;
  }
}

}  // namespace

int RunSensorctl(int argc, char** argv) {
  const struct argp top_argp = {nullptr, ParseTopLevel,          "COMMAND [ARGUMENT...]",
                                kDoc,    kGlobalOptionsChildren, nullptr,
                                nullptr};
  TopLevel top;
  // In order: options after the command's name are the command's own.
  argp_parse(&top_argp, argc, argv, ARGP_IN_ORDER, nullptr, &top);

  // The command sees its name as argv[0], so argp's messages name it.
  std::string name = std::string(kProgramName) + " " + top.command->name;
  std::vector<char*> command_argv(argv + top.command_index, argv + argc);
  // Only the address is stored, so name has to outlive the command's run.
  command_argv[0] = &name[0];
  // An argv ends with a null that argc does not count: 'monitor --json' gives three elements here
  // and an argc of 2.
  command_argv.push_back(nullptr);
  try {
    return top.command->run(static_cast<int>(command_argv.size() - 1), command_argv.data(),
                            top.global);
  } catch (const UntrustedServiceDirectory& e) {
    // Flushed first so that output the command already wrote to std::cout comes before the reason.
    std::cout.flush();
    std::cerr << kProgramName << ": " << e.what() << std::endl;
    return kExitUsage;
  } catch (const Failure& e) {
    std::cout.flush();
    std::cerr << kProgramName << ": " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << kProgramName << ": internal error: " << e.what() << std::endl;
  }
  return kExitFailure;
}

}  // namespace tessaro_sensor_agent::sensorctl
