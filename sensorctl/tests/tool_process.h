// Runs the real tessaro-sensorctl for the tests: started with pipes for its
// standard output and error, its lines read with deadlines, signalled and
// waited for by its own pid only. TZ is UTC in the tool, so printed times are
// fixed. One test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent::sensorctl {

// $TESSARO_BINARY_DIR/sensorctl/tessaro-sensorctl.
std::string ToolPath();

class ToolProcess : private NoCopy {
 public:
  static constexpr std::chrono::seconds kDeadline{20};
  // Wait's result when the tool did not end in time (it is killed then).
  static constexpr int kTimedOut = -1000;

  // Starts the tool with `arguments` (without the program's name).
  explicit ToolProcess(const std::vector<std::string>& arguments);
  // Kills a tool still running.
  ~ToolProcess();

  // The next line of standard output without its newline; nullopt when none
  // came within `timeout` or the output ended.
  std::optional<std::string> ReadOutputLine(std::chrono::milliseconds timeout = kDeadline);
  // True once standard error holds `text`, waiting up to `timeout`.
  bool WaitForError(const std::string& text, std::chrono::milliseconds timeout = kDeadline);

  // Closes the reading end of the tool's standard output, as a reader that
  // quits does.
  void CloseOutput();

  void Signal(int signal_number);
  // Ctrl-Z and `fg`: false when the tool did not show as stopped in time.
  bool StopAndContinue();
  // The exit status, -signal for a tool ended by a signal, or kTimedOut.
  int Wait(std::chrono::milliseconds timeout = kDeadline);

  const std::string& output() const { return output_; }
  const std::string& error() const { return error_; }

 private:
  // Reads what the pipes hold, waiting up to `timeout` for something.
  void Pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int output_fd_ = -1;
  int error_fd_ = -1;
  std::string output_;
  std::size_t output_taken_ = 0;  // bytes of output_ already returned as lines
  std::string error_;
};

struct ToolResult {
  int status;
  std::string output;
  std::string error;
};

// Runs the tool to its end.
ToolResult RunTool(const std::vector<std::string>& arguments);

}  // namespace tessaro_sensor_agent::sensorctl
