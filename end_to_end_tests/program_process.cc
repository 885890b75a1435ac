/*
 * Forks and executes a program, then polls for its end and keeps the exit status. Wait is the
 * centre: running, Signal and Stop go through it, so a process that has ended is reaped and its
 * status stored before a signal could be sent. That order matters because the kernel may reuse a
 * reaped pid.
 */
#include "end_to_end_tests/program_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "device_gateway/testing/program_command.h"

namespace tessaro_sensor_agent::end_to_end {

std::string BuiltProgramPath(const std::string& relative_path) {
  const char* binary_dir = std::getenv("TESSARO_BINARY_DIR");
  return std::string(binary_dir == nullptr ? "." : binary_dir) + "/" + relative_path;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

ProgramProcess::~ProgramProcess() {
  if (pid_ > 0 && exit_status_ == kStillRunning) {
    kill(pid_, SIGKILL);  // only the process this object started
    waitpid(pid_, nullptr, 0);
  }
}

bool ProgramProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& standard_output_path,
                           const std::string& standard_error_path, bool of_this_build) {
  std::vector<std::string> words =
      of_this_build ? ProgramCommand(program) : std::vector<std::string>{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers refer into the strings of `words`, which must not change from here on. Everything
  // is built before fork, so the child makes only plain system calls.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(standard_output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = open(standard_error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Start returns true once fork worked, so a failure in the child shows only in Wait: 126 here,
    // 127 after a failed execv. _exit leaves the stdio buffers copied from the parent unflushed.
    if (input < 0 || output < 0 || error < 0) _exit(126);
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(error, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  exit_status_ = kStillRunning;
  return true;
}

void ProgramProcess::Signal(int signal_number) {
  if (running()) kill(pid_, signal_number);
}

int ProgramProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || exit_status_ != kStillRunning) return exit_status_;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Stored because a pid can be reaped only once; later calls return this value. SIGKILL gives
      // 128 + 9 = 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    // Checked after waitpid, so a timeout of 0 still polls once, as running needs.
    if (std::chrono::steady_clock::now() >= end) return kStillRunning;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int ProgramProcess::Stop(std::chrono::milliseconds timeout) {
  Signal(SIGTERM);
  const int status = Wait(timeout);
  if (status != kStillRunning) return status;
  Signal(SIGKILL);
  return Wait(std::chrono::seconds(10));
}

bool ProgramProcess::running() {
  return pid_ > 0 && Wait(std::chrono::milliseconds(0)) == kStillRunning;
}

}  // namespace tessaro_sensor_agent::end_to_end
