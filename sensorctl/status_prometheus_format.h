// The agent's status report in the Prometheus text exposition format, for
// node_exporter's textfile collector: every metric name starts with
// "tessaro_", counters end in "_total", values are in base units (seconds,
// volts), and child devices, sinks and failure reasons are labels. A
// figure that does not exist yet (a time never stamped) has no sample.
// Plain functions; any thread.
#pragma once

#include <string>

#include "agent_status.pb.h"

namespace tessaro_sensor_agent::sensorctl {

// Every metric family with its HELP and TYPE lines; ends with a newline.
std::string FormatStatusPrometheus(const tessaro_sensor_status::StatusReport& report);

// `text` as a label value between double quotes: backslash, double quote
// and line feed escaped.
std::string PrometheusLabelValue(const std::string& text);

}  // namespace tessaro_sensor_agent::sensorctl
