// The options every command takes (the service directory), as an argp
// parser that the top level and every command include as a child, so they
// may stand before or after the command's name. Main thread only.
#pragma once

#include <argp.h>

#include <stdexcept>
#include <string>

#include "device_gateway/platform/service_directory.h"
#include "service_clients/service_paths.h"

namespace tessaro_sensor_agent::sensorctl {

struct GlobalOptions {
  std::string service_directory = DefaultServiceDirectory();
};

// Its input is a GlobalOptions.
extern const struct argp kGlobalOptionsArgp;

// The child list of a command's parser: the global options under their own
// heading. Set state->child_inputs[0] to the GlobalOptions at ARGP_KEY_INIT.
extern const struct argp_child kGlobalOptionsChildren[];

// Reports a rejected value through argp: the message, a hint to --help, and
// exit status 2.
[[noreturn]] void RejectArgument(struct argp_state* state, const std::exception& e);

// Runs `parse` (which may throw std::invalid_argument) and rejects what it
// throws through argp.
template <typename Parse>
void ParseArgument(struct argp_state* state, Parse parse) {
  try {
    parse();
  } catch (const std::invalid_argument& e) {
    RejectArgument(state, e);
  }
}

}  // namespace tessaro_sensor_agent::sensorctl
