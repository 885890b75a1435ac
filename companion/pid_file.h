// The pid file: written under a temporary name and renamed into place, and
// removed at exit only while it still holds this process's id. Main thread
// only.
#pragma once

#include <string>

namespace tessaro_sensor_agent {

// Throws std::system_error when the file cannot be written.
void WritePidFile(const std::string& path);
// Never throws; failures are logged.
void RemovePidFile(const std::string& path);

}  // namespace tessaro_sensor_agent
