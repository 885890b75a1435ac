// What the bridge's benchmark programs share: starting and stopping the
// processes they run (the broker, the bridge, each by its pid), a free
// loopback port for the broker, waiting with a time-out, reading a
// process's figures from /proc, and the reading they send.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent::mqtt_bridge::bench {

// Starts `command` (a program path and its arguments); -1 when it cannot.
pid_t Spawn(const std::vector<std::string>& command);
// SIGTERM to `pid`, then waits for it; nothing for a pid <= 0.
void StopProcess(pid_t pid);
// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int FreePort();
// Polls `condition` every 20 ms until it holds (true) or `timeout` passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout);
// The number after `name` in /proc/<pid>/<file> ("VmHWM:" in "status",
// "write_bytes:" in "io"); -1 when there is none.
long long ProcField(pid_t pid, const char* file, const std::string& name);
// A reading of child `child` at `timestamp`: three Si7021 values, as a
// busy child sends them.
tessaro_sensor_grpc_service::SensorDataMessage BenchReading(int child, int timestamp);

}  // namespace tessaro_sensor_agent::mqtt_bridge::bench
