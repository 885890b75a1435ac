// Test helper: runs a program with arguments, collects its standard output
// and standard error, and waits for it with a deadline (a program still
// running then is killed by its pid).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "device_gateway/testing/program_command.h"

namespace tessaro_sensor_agent {

struct ProgramResult {
  int exit_status = -1;  // -1: did not exit normally (killed at the deadline)
  std::string standard_output;
  std::string standard_error;
};

// The built agent, found through the build directory CTest passes on.
inline std::string AgentBinaryPath() {
  const char* binary_dir = std::getenv("TESSARO_BINARY_DIR");
  return std::string(binary_dir == nullptr ? "." : binary_dir) +
         "/device_gateway/tessaro-sensor-agent";
}

// The words that start the agent: TESSARO_AGENT_BINARY replaces the built
// agent, and TESSARO_AGENT_RUNNER, when set, runs it instead of
// TESSARO_PROGRAM_RUNNER (an armhf agent under qemu-arm beside the x86_64
// tests and programs).
inline std::vector<std::string> AgentCommand() {
  const char* binary = std::getenv("TESSARO_AGENT_BINARY");
  const std::string agent = binary != nullptr && *binary != '\0' ? binary : AgentBinaryPath();
  std::vector<std::string> command = RunnerWords("TESSARO_AGENT_RUNNER");
  if (command.empty()) return ProgramCommand(agent);
  command.push_back(agent);
  return command;
}

inline ProgramResult RunProgram(const std::vector<std::string>& command,
                                int deadline_milliseconds = 10000) {
  ProgramResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.standard_output, &result.standard_error};
  int open_count = 2;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (open_count > 0) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= deadline_milliseconds) break;
    if (poll(fds, 2, static_cast<int>(deadline_milliseconds - elapsed)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t count = read(fds[i].fd, chunk, sizeof chunk);
      if (count > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(count));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  if (open_count > 0) kill(pid, SIGKILL);  // only the child started above
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace tessaro_sensor_agent
