/*
 * Runs the tool as a child process and collects what it prints. The constructor forks and execs it
 * with one pipe each for standard output and error; Pump alone reads them, appending to output_
 * and error_. ReadOutputLine, WaitForError and Wait call Pump in a loop until they have their
 * result or their deadline passes. A pid_ of -1 means that no child is left to signal or reap, and
 * a descriptor of -1 means that its pipe is closed.
 */
#include "sensorctl/tests/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/platform/tests/stop_and_continue.h"
#include "device_gateway/testing/program_command.h"

extern char** environ;

namespace tessaro_sensor_agent::sensorctl {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ToolEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The comparison includes the equals sign, so a variable such as TZDIR is kept.
    if (std::strncmp(*entry, "TZ=", 3) != 0) environment.emplace_back(*entry);
  }
  environment.emplace_back("TZ=UTC");
  return environment;
}

// The pointers lead into `texts`, which must stay alive and unchanged until execve; the closing
// null ends the array for it.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// Never negative, because poll takes a negative timeout as no limit.
std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

std::string ToolPath() {
  const char* binary_dir = std::getenv("TESSARO_BINARY_DIR");
  return std::string(binary_dir != nullptr ? binary_dir : ".") + "/sensorctl/tessaro-sensorctl";
}

ToolProcess::ToolProcess(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv_texts = ProgramCommand(ToolPath());
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment = ToolEnvironment();
  // Built before fork, so that the child only has to call dup2, execve and _exit.
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(environment);
  int output_pipe[2];
  int error_pipe[2];
  // The copies that dup2 makes lack the close-on-exec flag, so the tool keeps descriptors 1 and 2
  // while the originals close at execve.
  if (pipe2(output_pipe, O_CLOEXEC) != 0 || pipe2(error_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(output_pipe[1], 1);
    dup2(error_pipe[1], 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails; _exit skips the parent's exit handlers and buffered output,
    // and Wait then returns 127.
    _exit(127);
  }
  // While the parent held a writing end, its reads would never see the end of the output.
  close(output_pipe[1]);
  close(error_pipe[1]);
  output_fd_ = output_pipe[0];
  error_fd_ = error_pipe[0];
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0) {
    Signal(SIGKILL);
    Wait();
  }
  if (output_fd_ >= 0) close(output_fd_);
  if (error_fd_ >= 0) close(error_fd_);
}

void ToolProcess::Pump(std::chrono::milliseconds timeout) {
  struct pollfd fds[2] = {{output_fd_, POLLIN, 0}, {error_fd_, POLLIN, 0}};
  // With both pipes closed there is nothing to poll; the short sleep keeps Wait's loop from
  // spinning.
  if (output_fd_ < 0 && error_fd_ < 0) {
    GetSystem().SleepMilliseconds(std::min<long long>(timeout.count(), 10));
    return;
  }
  if (GetSystem().Poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
  int* fd_of[2] = {&output_fd_, &error_fd_};
  std::string* text_of[2] = {&output_, &error_};
  for (int i = 0; i < 2; ++i) {
    // A hang-up without data also sets revents; read then returns 0 and the pipe is closed below.
    if (fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(*fd_of[i], buffer, sizeof buffer);
    if (n > 0) {
      text_of[i]->append(buffer, static_cast<std::size_t>(n));
    } else {
      close(*fd_of[i]);
      *fd_of[i] = -1;
    }
  }
}

std::optional<std::string> ToolProcess::ReadOutputLine(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // With "a\nb\n" the first call finds 1, returns "a" and moves output_taken_ to 2; the next
    // returns "b".
    const std::size_t newline = output_.find('\n', output_taken_);
    if (newline != std::string::npos) {
      std::string line = output_.substr(output_taken_, newline - output_taken_);
      output_taken_ = newline + 1;
      return line;
    }
    if (output_fd_ < 0 || Clock::now() >= deadline) return std::nullopt;
    Pump(Left(deadline));
  }
}

bool ToolProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (error_.find(text) == std::string::npos) {
    if (error_fd_ < 0 || Clock::now() >= deadline) return false;
    Pump(Left(deadline));
  }
  return true;
}

void ToolProcess::CloseOutput() {
  if (output_fd_ >= 0) close(output_fd_);
  output_fd_ = -1;
}

bool ToolProcess::StopAndContinue() {
  // To kill, 0 and -1 mean a group or every process, and 1 is init.
  return pid_ > 1 && tessaro_sensor_agent::StopAndContinue(pid_);
}

void ToolProcess::Signal(int signal_number) {
  // Only the process this object started.
  if (pid_ > 1) GetSystem().KillProcess(pid_, signal_number);
}

int ToolProcess::Wait(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Drain the pipes, or a chatty tool would block on a full one.
    Pump(std::min(Left(deadline), std::chrono::milliseconds(20)));
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      // Forgotten at once, since the system may reuse a reaped pid; the pipes can still hold
      // output, read next.
      pid_ = -1;
      while ((output_fd_ >= 0 || error_fd_ >= 0) && Clock::now() < deadline) Pump(Left(deadline));
      // Exit status 3 gives 3; an end by SIGKILL gives -9.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    if (pid_ <= 0) return kTimedOut;
    if (Clock::now() >= deadline) {
      Signal(SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return kTimedOut;
    }
  }
}

ToolResult RunTool(const std::vector<std::string>& arguments) {
  ToolProcess tool(arguments);
  const int status = tool.Wait();
  return {status, tool.output(), tool.error()};
}

}  // namespace tessaro_sensor_agent::sensorctl
