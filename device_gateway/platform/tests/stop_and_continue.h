// Test helper: an operator's Ctrl-Z and `fg` for a process the test started:
// SIGSTOP, a wait (with a deadline) until the process shows as stopped, a
// while stopped, then SIGCONT. Only the given pid is signalled.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tessaro_sensor_agent {

// The state letter of /proc/<pid>/stat ('S', 'R', 'T' ...), or 0.
inline char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // "pid (comm) state ..."; comm may hold spaces but not ") ".
  const size_t close = line.rfind(") ");
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// False when the process did not show as stopped within 5 s (it is sent
// SIGCONT all the same).
inline bool StopAndContinue(
    pid_t pid, std::chrono::milliseconds stopped_for = std::chrono::milliseconds(300)) {
  if (pid <= 0 || kill(pid, SIGSTOP) != 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool stopped = false;
  while (!(stopped = ProcessState(pid) == 'T') && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (stopped) std::this_thread::sleep_for(stopped_for);
  kill(pid, SIGCONT);
  return stopped;
}

}  // namespace tessaro_sensor_agent
