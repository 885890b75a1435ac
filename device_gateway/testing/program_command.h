// Test helper: the words that start a program of this build. The test run
// may name an emulator prefix in TESSARO_PROGRAM_RUNNER (for example
// "/usr/bin/qemu-arm" when the armhf build's tests run on an x86_64 machine);
// every fixture that starts a program of the build puts it in front, so
// that the whole suite runs under the emulator. Blanks separate its words.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tessaro_sensor_agent {

// The words of the environment variable `name`; none when it is unset.
inline std::vector<std::string> RunnerWords(const char* name) {
  std::vector<std::string> words;
  const char* runner = std::getenv(name);
  std::istringstream text(runner == nullptr ? "" : runner);
  for (std::string word; text >> word;) words.push_back(word);
  return words;
}

// TESSARO_PROGRAM_RUNNER's words, then `program`.
inline std::vector<std::string> ProgramCommand(const std::string& program) {
  std::vector<std::string> command = RunnerWords("TESSARO_PROGRAM_RUNNER");
  command.push_back(program);
  return command;
}

}  // namespace tessaro_sensor_agent
