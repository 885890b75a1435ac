// The agent's pid file: the process id in decimal and a newline, mode 0644,
// written under a temporary name and renamed into place, and removed at exit
// only while it still holds this process's id (a newer agent may have taken
// it over). main's thread only.
#pragma once

#include <string>

namespace tessaro_sensor_agent {

// Writes "<path>.tmp.<pid>", syncs it and renames it onto `path`. A failure
// is logged ("failed to write pid to the file: ..."), the temporary file
// removed, and the std::system_error rethrown.
void WritePidFile(const std::string& path);

// Removes `path` when its first line is this process's id; otherwise logs
// that another process owns it. A missing file is ignored silently; other
// failures are logged. Never throws.
void RemovePidFile(const std::string& path) noexcept;

// The same without a log line, for an end around threads that may hold the
// log's mutexes. Never throws.
void RemovePidFileQuietly(const std::string& path) noexcept;

}  // namespace tessaro_sensor_agent
