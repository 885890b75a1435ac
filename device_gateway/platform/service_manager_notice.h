// Tells the service manager (systemd, for a unit of Type=notify) that the
// program is ready: the agent once it serves the applications on its
// socket, the MQTT bridge once it serves its sink and registered. Without a
// service manager (no NOTIFY_SOCKET in the environment) it does nothing, so
// the programs run the same from a shell, a test or another init. Any
// thread.
#pragma once

namespace tessaro_sensor_agent {

// Sends "READY=1"; a failure to reach the service manager is logged as a
// warning and otherwise ignored: the program serves all the same.
void NotifyServiceManagerReady();

}  // namespace tessaro_sensor_agent
