// Tells the service manager (systemd, for a unit of Type=notify) that the
// agent is ready: it serves the applications on its socket. Without a
// service manager (no NOTIFY_SOCKET in the environment) it does nothing, so
// the agent runs the same from a shell, a test or another init. Any thread.
#pragma once

namespace tessaro_sensor_agent {

// Sends "READY=1"; a failure to reach the service manager is logged as a
// warning and otherwise ignored: the agent serves all the same.
void NotifyServiceManagerReady();

}  // namespace tessaro_sensor_agent
