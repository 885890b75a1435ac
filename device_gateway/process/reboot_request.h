// The agent's last resort when the parent device cannot be served any more
// (the watchdog expired, or the serial protocol failed beyond recovery): ask
// the system to reboot by sending SIGTERM to process 1, and keep asking.
// Called on the gateway thread and on the watchdog thread; it never returns,
// and only a thread cancellation (a cancellation point in every sleep) ends
// it.
#pragma once

namespace tessaro_sensor_agent {

// Seconds between two requests that were sent.
inline constexpr unsigned int kRebootRequestIntervalSeconds = 600;
// Seconds before a request that failed is tried again.
inline constexpr unsigned int kRebootRequestRetrySeconds = 1;

// Forever: logs NOTICE "try to request to reboot system" and sends SIGTERM
// to process 1 through the runtime's System; after a failure (CRIT "failed
// to request to reboot system: ...") it tries again a second later,
// otherwise ten minutes later.
[[noreturn]] void RequestSystemRebootForever();

}  // namespace tessaro_sensor_agent
