// How the bridge shows its backlog: the JSON of the retained
// "<prefix>/<platform serial>/bridge" topic, the Prometheus text of its
// metrics file and the backlog's log line. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "mqtt_bridge/spool.h"

namespace tessaro_sensor_agent::mqtt_bridge {

// {"backlog":N,"on_disk":N,"oldest_age_seconds":N,"dropped":N,
//  "published":N,"durable":true|false}
std::string BridgeStatusJson(const SpoolFigures& figures, std::uint64_t published);

// The tessaro_mqtt_* gauges and counters, with HELP and TYPE lines.
std::string BridgePrometheusText(const SpoolFigures& figures, std::uint64_t published,
                                 bool connected);

// Writes `text` to `path` through a temporary file and a rename, so that a
// reader never sees half of it; false when it could not.
bool ReplaceFile(const std::string& path, const std::string& text);

}  // namespace tessaro_sensor_agent::mqtt_bridge
