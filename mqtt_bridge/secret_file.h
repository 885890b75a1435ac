// Reads the broker password from its file. The text is kept only in the
// broker settings: it never goes into a log line, an error or the help.
// Main thread only.
#pragma once

#include <string>

namespace tessaro_sensor_agent::mqtt_bridge {

// The first line of the file at `path`, without its line end. Throws
// std::runtime_error naming the path (and never the content) when it
// cannot be read, or when others may read or write it (with its mode).
std::string ReadPasswordFile(const std::string& path);

}  // namespace tessaro_sensor_agent::mqtt_bridge
