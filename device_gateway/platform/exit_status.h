// The process exit statuses of the agent. main returns one of them; the Exit
// exception carries one from deep inside option parsing back to main.
#pragma once

namespace tessaro_sensor_agent {

enum class ExitStatus : int {
  // Normal end, or an information request (help, usage, version) answered.
  kSuccess = 0,
  // The agent's run was ended by a cancellation of the main thread.
  kCanceled = 3,
  // A std::exception escaped from the agent's run.
  kExecutionFailed = 4,
  // Any other exception escaped from the agent's run.
  kUnknownFailure = 5,
  // Start-up failed (configuration, command line other than EINVAL, daemon).
  kStartUpFailure = 6,
  // A non-standard exception reached main before the agent ran.
  kUnreachable = 7,
  // The argument parser rejected the command line; it printed why.
  kInvalidCommandLine = 8,
  // The agent asks systemd for a reboot: its unit turns this status into
  // FailureAction=reboot (and RestartPreventExitStatus keeps it from
  // restarting the agent instead).
  kRebootRequested = 9,
};

inline int ExitStatusToInt(ExitStatus status) { return static_cast<int>(status); }

}  // namespace tessaro_sensor_agent
