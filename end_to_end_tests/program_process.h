// One built program run as a process by an end-to-end test: started with its
// standard output and error in files, signalled and waited for by its own
// pid only, every wait with a deadline. A process still running when the
// object goes is killed (SIGKILL to that pid) and reaped. One test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent::end_to_end {

// $TESSARO_BINARY_DIR/`relative_path`: a program of this build.
std::string BuiltProgramPath(const std::string& relative_path);

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

class ProgramProcess : private NoCopy {
 public:
  // Wait's result while the process has not ended.
  static constexpr int kStillRunning = -1000;

  ProgramProcess() = default;
  ~ProgramProcess();

  // Starts `program` with `arguments`; standard input is /dev/null. False
  // when fork failed. A program of this build runs under the test run's
  // TESSARO_PROGRAM_RUNNER; one of the machine (`of_this_build` false, such
  // as a broker from a Debian package) runs as it is.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& standard_output_path, const std::string& standard_error_path,
             bool of_this_build = true);

  // Sends `signal_number` to this process, if it still runs.
  void Signal(int signal_number);
  // The exit status (128 + the signal for a process ended by a signal), or
  // kStillRunning when it did not end within `timeout`.
  int Wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL when it has not ended within `timeout`; the status.
  int Stop(std::chrono::milliseconds timeout);

  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int exit_status_ = kStillRunning;
};

}  // namespace tessaro_sensor_agent::end_to_end
