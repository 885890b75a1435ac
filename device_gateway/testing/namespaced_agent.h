// Test helper: runs the built agent as a process in its own PID namespace
// (unshare --pid --fork --mount-proc), under tessaro-pid-namespace-init as
// process 1, so that a reboot request (the terminate signal to process 1)
// is only recorded. Signals for the agent go to that process 1, which
// forwards them. Standard error goes to a file. Every wait has a deadline;
// a run still going at the end is killed through its namespace.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_gateway/testing/run_program.h"

namespace tessaro_sensor_agent {

inline std::string NamespaceInitPath() {
  const char* binary_dir = std::getenv("TESSARO_BINARY_DIR");
  return std::string(binary_dir == nullptr ? "." : binary_dir) +
         "/device_gateway/tessaro-pid-namespace-init";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

class NamespacedAgent {
 public:
  // Empty when PID namespaces can be made here, else why not.
  static std::string WhyUnavailable() {
    ProgramResult result =
        RunProgram({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/true"}, 10000);
    if (result.exit_status == 0) return "";
    return "unshare --pid --fork --mount-proc is not permitted here (status " +
           std::to_string(result.exit_status) + "): " + result.standard_error;
  }

  // `work_directory` keeps standard error and the record of signals.
  explicit NamespacedAgent(std::string work_directory)
      : work_directory_(std::move(work_directory)) {}
  ~NamespacedAgent() {
    if (unshare_pid_ > 0 && exit_status_ == kRunning) {
      if (init_pid_ > 0) kill(init_pid_, SIGKILL);  // ends the whole namespace
      kill(unshare_pid_, SIGKILL);
      waitpid(unshare_pid_, nullptr, 0);
    }
  }
  NamespacedAgent(const NamespacedAgent&) = delete;
  NamespacedAgent& operator=(const NamespacedAgent&) = delete;

  // Starts the agent with `arguments`; false when its process 1 did not
  // appear within 5 s. The namespace's init runs under
  // TESSARO_PROGRAM_RUNNER, the agent as AgentCommand says.
  bool Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"};
    for (const std::string& word : ProgramCommand(NamespaceInitPath())) command.push_back(word);
    command.push_back(record_path());
    for (const std::string& word : AgentCommand()) command.push_back(word);
    command.insert(command.end(), arguments.begin(), arguments.end());
    unshare_pid_ = fork();
    if (unshare_pid_ == 0) {
      const int err = open(standard_error_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      std::vector<char*> argv;
      for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      umask(022);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return FindInit();
  }

  // Sends `signal` to the namespace's process 1, which forwards it.
  void Signal(int signal) const {
    if (init_pid_ > 0) kill(init_pid_, signal);
  }

  // The agent's exit status; -1 when it did not end within `milliseconds`.
  int Wait(long milliseconds = 15000) {
    if (exit_status_ != kRunning) return exit_status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Looks at least once, so that Wait(0) (and running()) sees an end.
    for (;;) {
      int status = 0;
      const pid_t pid = waitpid(unshare_pid_, &status, WNOHANG);
      if (pid == unshare_pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_status_;
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool running() { return exit_status_ == kRunning && Wait(0) == -1; }
  // The agent's process id as this machine sees it (the child of the
  // namespace's process 1); -1 when it is not running.
  pid_t agent_pid() const { return init_pid_ > 0 ? ChildOf(init_pid_) : -1; }
  std::string standard_error() const { return ReadFile(standard_error_path()); }
  // The namespace's process 1 (seen from outside), whose child is the agent.
  pid_t init_pid() const { return init_pid_; }
  // "signal <n> from <pid>" lines: requests sent to process 1 from inside.
  std::string signals_to_init() const { return ReadFile(record_path()); }

 private:
  static constexpr int kRunning = -2;

  std::string record_path() const { return work_directory_ + "/init-signals"; }
  std::string standard_error_path() const { return work_directory_ + "/agent-stderr"; }

  // A child process of `parent`, or -1.
  static pid_t ChildOf(pid_t parent) {
    pid_t child = -1;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc == nullptr ? nullptr : readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      // "pid (comm) state ppid ..."; comm may hold spaces but not ") ".
      const size_t close = line.rfind(") ");
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      fields >> state >> ppid;
      if (ppid == parent) child = pid;
    }
    if (proc != nullptr) closedir(proc);
    return child;
  }

  // unshare's child is the namespace's process 1.
  bool FindInit() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      init_pid_ = ChildOf(unshare_pid_);
      if (init_pid_ > 0) return true;
      if (Wait(0) != -1) return false;  // unshare ended already
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::string work_directory_;
  pid_t unshare_pid_ = -1;
  pid_t init_pid_ = -1;
  int exit_status_ = kRunning;
};

}  // namespace tessaro_sensor_agent
