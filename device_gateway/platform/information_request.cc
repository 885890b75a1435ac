#include "device_gateway/platform/information_request.h"

#include <cstring>
#include <string>
#include <vector>

namespace tessaro_sensor_agent {
namespace {

// The long options that argp adds to every program's; the last two are
// hidden.
constexpr const char* kArgpLongOptions[] = {"help", "usage", "version", "program-name", "HANG"};

bool IsEnd(const argp_option& option) {
  return option.name == nullptr && option.key == 0 && option.doc == nullptr && option.group == 0;
}

// The long option that `name` selects the way argp's getopt does: the option
// of that exact name, or else the only one that `name` abbreviates; null
// when none or several.
const char* LongOptionNamed(const std::string& name, const argp_option* options) {
  std::vector<const char*> names(std::begin(kArgpLongOptions), std::end(kArgpLongOptions));
  for (const argp_option* option = options; !IsEnd(*option); ++option) {
    if (option->name != nullptr) names.push_back(option->name);
  }
  const char* abbreviated = nullptr;
  int abbreviations = 0;
  for (const char* candidate : names) {
    if (name == candidate) return candidate;
    if (std::strncmp(candidate, name.c_str(), name.size()) == 0) {
      abbreviated = candidate;
      ++abbreviations;
    }
  }
  return abbreviations == 1 ? abbreviated : nullptr;
}

}  // namespace

bool IsArgpInformationRequest(const char* argument, const argp_option* options) {
  // "-?", "-V", or a cluster of them ("-?V").
  if (argument[0] == '-' && argument[1] != '-' && argument[1] != '\0' &&
      argument[std::strspn(argument + 1, "?V") + 1] == '\0') {
    return true;
  }
  if (std::strncmp(argument, "--", 2) != 0 || argument[2] == '\0') return false;
  if (std::strchr(argument, '=') != nullptr) return false;
  const char* option = LongOptionNamed(argument + 2, options);
  return option != nullptr &&
         (std::strcmp(option, "help") == 0 || std::strcmp(option, "usage") == 0 ||
          std::strcmp(option, "version") == 0);
}

bool KeepInformationRequestAlone(int& argc, char** argv, const argp_option* options) {
  for (int index = 1; index < argc; ++index) {
    if (argv[index] == nullptr || !IsArgpInformationRequest(argv[index], options)) continue;
    char* found = argv[index];
    for (int rest = 1; rest < argc; ++rest) argv[rest] = nullptr;
    argv[1] = found;
    argc = 2;
    return true;
  }
  return false;
}

}  // namespace tessaro_sensor_agent
