// Test helper: runs the built simulator with arguments, reads the
// pseudo-terminal path it prints, and stops it again by its pid (SIGTERM,
// then SIGKILL at the deadline). Its log goes to a file that the test can
// read. Every wait has a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_gateway/testing/program_command.h"

namespace tessaro_sensor_agent::parent_device_sim {

inline std::string SimulatorBinaryPath() {
  const char* binary_dir = std::getenv("TESSARO_BINARY_DIR");
  return std::string(binary_dir == nullptr ? "." : binary_dir) +
         "/parent_device_sim/tessaro-parent-device-sim";
}

inline long long MonotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class SimulatorProcess {
 public:
  // Starts the simulator; `log_path` receives its standard error.
  SimulatorProcess(const std::vector<std::string>& arguments, const std::string& log_path)
      : log_path_(log_path) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out[1], STDOUT_FILENO);
      if (log >= 0) dup2(log, STDERR_FILENO);
      std::vector<std::string> command = ProgramCommand(SimulatorBinaryPath());
      command.insert(command.end(), arguments.begin(), arguments.end());
      std::vector<char*> argv;
      for (std::string& word : command) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    stdout_fd_ = out[0];
    slave_path_ = ReadFirstLine(5000);
  }

  ~SimulatorProcess() {
    Stop(5000);
    if (stdout_fd_ >= 0) close(stdout_fd_);
  }

  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // The slave path the simulator printed; empty if it printed none in time.
  const std::string& slave_path() const { return slave_path_; }
  pid_t pid() const { return pid_; }

  // Sends SIGTERM and waits up to `deadline_ms`; SIGKILL after that. The
  // exit status, or -1 when it did not exit by itself.
  int Stop(int deadline_ms) {
    if (pid_ <= 0) return exit_status_;
    kill(pid_, SIGTERM);  // only the process this helper started
    return Wait(deadline_ms);
  }

  // Waits for the process to end by itself, up to `deadline_ms`.
  int Wait(int deadline_ms) {
    if (pid_ <= 0) return exit_status_;
    const long long end = MonotonicMilliseconds() + deadline_ms;
    int status = 0;
    while (true) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (MonotonicMilliseconds() >= end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return exit_status_ = -1;
      }
      usleep(10000);
    }
    pid_ = -1;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_status_;
  }

  std::string Log() const {
    std::ifstream file(log_path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string ReadFirstLine(int deadline_ms) {
    std::string line;
    const long long end = MonotonicMilliseconds() + deadline_ms;
    while (MonotonicMilliseconds() < end) {
      pollfd fd{stdout_fd_, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      char c;
      if (read(stdout_fd_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return std::string();
  }

  std::string log_path_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int exit_status_ = -1;
  std::string slave_path_;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
