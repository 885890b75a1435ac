// The agent's status report as one JSON object: the sections of the report
// under the schema's field names, enum values by their short names
// ("online", "repeater", "completed", "logger-data"), and null for a figure
// that does not exist yet (a time never stamped, an rssi never heard).
// Plain functions; any thread.
#pragma once

#include <string>

#include "agent_status.pb.h"

namespace tessaro_sensor_agent::sensorctl {

// The object on one line, without a newline.
std::string FormatStatusJson(const tessaro_sensor_status::StatusReport& report);

}  // namespace tessaro_sensor_agent::sensorctl
