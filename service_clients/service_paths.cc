/*
 * Builds the socket paths below the service directory and decides whether a name may be used for a
 * sink. The path functions just join text and do not touch the disk; TrustedServiceDirectory does
 * the checking and should come first.
 */
#include "service_clients/service_paths.h"

#include "device_gateway/platform/service_directory.h"

namespace tessaro_sensor_agent::sensorctl {

// Returns the caller's own string, so the reference is valid no longer than the argument.
const std::string& TrustedServiceDirectory(const std::string& service_directory) {
  CheckServiceDirectory(service_directory, ToolDirectoryOwners());
  return service_directory;
}

std::string DatabaseSocketPath(const std::string& service_directory) {
  return service_directory + "/database-service/__SERVICE__";
}

// The agent's socket lies in the sink directory itself, which is why SinkNameProblem refuses its
// name.
std::string AgentSocketPath(const std::string& service_directory) {
  return SinkDirectory(service_directory) + "/__SERVICE__";
}

std::string SinkDirectory(const std::string& service_directory) {
  return service_directory + "/sensor-data-source";
}

std::string SinkSocketPath(const std::string& service_directory, const std::string& name) {
  return SinkDirectory(service_directory) + "/" + name;
}

std::string SinkNameProblem(const std::string& service_directory, const std::string& name) {
  if (name.empty()) return "the sink name is empty";
  if (name == "." || name == "..") return "the sink name '" + name + "' is not a file name";
  if (name.find('/') != std::string::npos) {
    return "the sink name '" + name + "' contains a slash; it must be a single file name";
  }
  if (name == "__SERVICE__") return "the sink name '__SERVICE__' is the agent's own socket";
  if (name == kDatabaseSinkName) {
    return "the sink name '" + name + "' belongs to the database service";
  }
  const std::string path = SinkSocketPath(service_directory, name);
  // The whole path counts, not the name alone: with "/run/x" the part before the name takes 26
  // bytes, leaving 81. Exactly 107 is accepted.
  if (path.size() > kMaxSocketPathLength) {
    return "the socket path '" + path + "' is longer than " + std::to_string(kMaxSocketPathLength) +
           " bytes";
  }
  return "";
}

}  // namespace tessaro_sensor_agent::sensorctl
