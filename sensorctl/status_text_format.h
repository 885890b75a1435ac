// The readable shape of the agent's status report: the serial link, the
// handler, the child devices and the sinks as tables, the queue and the
// database writes. Plain functions; any thread.
#pragma once

#include <string>

#include "agent_status.pb.h"

namespace tessaro_sensor_agent::sensorctl {

// The whole report, ending with a newline.
std::string FormatStatusText(const tessaro_sensor_status::StatusReport& report);

// "12 s ago", "5 min ago", "3 h ago": how long ago, rounded down.
std::string FormatAgo(double seconds);
// "45 s" below two minutes, "12 min" below two hours, "3 h 20 min" below
// two days, "2 d 4 h" after.
std::string FormatDuration(double seconds);

}  // namespace tessaro_sensor_agent::sensorctl
