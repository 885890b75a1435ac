/*
 * Parses the service directory option on behalf of the commands. A command lists
 * kGlobalOptionsChildren in its argp and passes its GlobalOptions as the child input; argp then
 * routes the option to ParseGlobalOption, which stores the directory there. RejectArgument is the
 * shared exit for values that a callback run by ParseArgument refuses.
 */
#include "sensorctl/global_options.h"

#include <cstdlib>

namespace tessaro_sensor_agent::sensorctl {
namespace {

enum Key { kServiceDirectoryPath = 1000 };

// The build decides the default directory.
const char* ServiceDirectoryHelp() {
  // Static, because the option table keeps only the pointer and argp reads the text later.
  static const std::string text =
      std::string("Directory of the agent's and the database service's sockets (default: ") +
      DefaultServiceDirectory() + ")";
  return text.c_str();
}

const struct argp_option kOptions[] = {{"service-directory-path", kServiceDirectoryPath,
                                        "DIRECTORY-PATH", 0, ServiceDirectoryHelp(), 0},
                                       {nullptr, 0, nullptr, 0, nullptr, 0}};

error_t ParseGlobalOption(int key, char* arg, struct argp_state* state) {
  auto* options = static_cast<GlobalOptions*>(state->input);
  switch (key) {
    case kServiceDirectoryPath:
      if (arg == nullptr || *arg == '\0') argp_error(state, "the service directory path is empty");
      options->service_directory = arg;
      // A trailing slash would only double the separator in socket paths.
      while (options->service_directory.size() > 1 && options->service_directory.back() == '/') {
        // The size test spares the root: "/run/x//" becomes "/run/x", but "//" stops at "/".
        options->service_directory.pop_back();
      }
      return 0;
    default:
      return ARGP_ERR_UNKNOWN;
  }
}

}  // namespace

const struct argp kGlobalOptionsArgp = {kOptions, ParseGlobalOption, nullptr, nullptr,
                                        nullptr,  nullptr,           nullptr};

const struct argp_child kGlobalOptionsChildren[] = {{&kGlobalOptionsArgp, 0, "Global options:", 1},
                                                    {nullptr, 0, nullptr, 0}};

void RejectArgument(struct argp_state* state, const std::exception& e) {
  // Passing the text through "%s" keeps a percent sign in it from being read as a format.
  argp_error(state, "%s", e.what());
  std::exit(2);  // argp_error exits already; this keeps the promise of [[noreturn]]
}

}  // namespace tessaro_sensor_agent::sensorctl
