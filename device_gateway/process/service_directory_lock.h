// Keeps a second agent off a service directory that an agent already
// serves. gRPC replaces a socket file it finds at its listening path and
// removes it when it stops, so a second agent would silently take the
// first one's socket away from its applications (and the serial line with
// it). The lock is an exclusive record lock on
// "sensor-data-source/__SERVICE__.lock", held for the agent's life and
// released by the system when the process ends. main's thread only.
#pragma once

#include <stdexcept>
#include <string>

#include "device_gateway/platform/file.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

// Another agent holds the service directory.
class ServiceDirectoryInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ServiceDirectoryLock : private NoCopy {
 public:
  // Creates the socket directory (kSinkDirectoryMode: the group adds its
  // sinks' sockets) and the lock file (mode 0600)
  // as needed and takes the lock. Throws ServiceDirectoryInUse "another
  // agent is running on the service directory: '<dir>'" when another
  // process holds it, std::system_error for other failures.
  explicit ServiceDirectoryLock(const std::string& service_directory);
  // Releases the lock (the file stays).
  ~ServiceDirectoryLock();

  static std::string GetPath(const std::string& service_directory);

 private:
  File file_;
};

}  // namespace tessaro_sensor_agent
