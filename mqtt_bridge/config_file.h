// The bridge's TOML configuration file: top-level keys named like the long
// options ("broker-host = \"broker.example\"", "broker-port = 8883",
// "features = [\"logger-data\"]", "no-daemon = true"), each checked as the
// option would be. Main thread only.
#pragma once

#include <string>

#include "mqtt_bridge/bridge_options.h"

namespace tessaro_sensor_agent::mqtt_bridge {

// Applies every key of the file at `path` to `option`. Throws
// ConfigFileError naming the file (and the key) for a file that cannot be
// read or parsed, an unknown key, a value of the wrong type or a bad value.
void ApplyConfigFile(BridgeOption& option, const std::string& path);

}  // namespace tessaro_sensor_agent::mqtt_bridge
