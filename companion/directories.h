// File-system steps of the service's start: directories for the sockets and
// the database, and the lock that keeps a second instance off the same
// socket. Main thread only.
#pragma once

#include <string>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

// Creates the directory and every missing parent with mode 0700; existing
// ones are accepted as they are. Throws std::system_error naming mkdir(2).
void CreateDirectories(const std::string& path);

// The directory part of a path ("." for a bare name).
std::string DirectoryName(const std::string& path);

// An exclusive lock on a file, held until destruction.
class InstanceLock : private NoCopy {
 public:
  // Throws std::runtime_error "another <owner> holds '<path>'" when another
  // process holds the lock and std::system_error when the file cannot be
  // opened.
  explicit InstanceLock(const std::string& path, const std::string& owner = "database service");
  ~InstanceLock();

 private:
  int fd_;
};

}  // namespace tessaro_sensor_agent
