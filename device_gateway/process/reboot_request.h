// The agent's last resort when the parent device cannot be served any more
// (the watchdog expired, or the serial protocol failed beyond recovery): ask
// the system to reboot, and keep asking. How depends on process 1, decided
// at run time:
//
//   init                                   request
//   systemd, the agent one of its services  exit status 9 (ExitStatus::
//     (NOTIFY_SOCKET set)                   kRebootRequested); the unit's
//                                           FailureAction=reboot reboots
//   systemd, the agent started otherwise    SIGINT to process 1 (systemd's
//                                           ctrl-alt-del.target, a reboot)
//   any other init (busybox and the like)   SIGTERM to process 1
//
// SIGTERM would make systemd re-execute itself, not reboot.
//
// Called on the gateway thread and on the watchdog thread; it never returns
// (only a thread cancellation, a cancellation point in every sleep, ends
// it), except from a fake System whose ExitProcess returns.
#pragma once

namespace tessaro_sensor_agent {

// Seconds between two requests that were sent.
inline constexpr unsigned int kRebootRequestIntervalSeconds = 600;
// Seconds before a request that failed is tried again.
inline constexpr unsigned int kRebootRequestRetrySeconds = 1;

enum class RebootPath {
  kServiceExitStatus,  // a systemd service: end with ExitStatus::kRebootRequested
  kSystemdSignal,      // systemd, not as a service: SIGINT to process 1
  kInitSignal,         // another init: SIGTERM to process 1
};

// The path for the init that runs this process, through the runtime's System.
RebootPath DetectRebootPath();

// Forever: logs NOTICE "try to request to reboot system" and asks by the
// detected path (logged once, at NOTICE, with the reason); a signal that
// cannot be sent logs CRIT "failed to request to reboot system: ..." and is
// tried again a second later, otherwise ten minutes later.
void RequestSystemRebootForever();

}  // namespace tessaro_sensor_agent
