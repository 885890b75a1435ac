// Where the agent and the database service listen in the service directory,
// and which names a sensor-data sink may take. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace tessaro_sensor_agent::sensorctl {

// The database service's own sink; taking its name would replace its
// registration and stop the storing of readings.
inline constexpr char kDatabaseSinkName[] = "database-manager";
// The longest socket path a Unix socket address can hold.
inline constexpr std::size_t kMaxSocketPathLength = 107;

// `service_directory`, once the tool may trust it: it is no symbolic link,
// others may not write to it, and it belongs to the user running the tool,
// to root or to the service user (ServiceUserName, whose units make it).
// Throws UntrustedServiceDirectory otherwise, which ends the tool with the
// status of a bad command line.
const std::string& TrustedServiceDirectory(const std::string& service_directory);

std::string DatabaseSocketPath(const std::string& service_directory);
std::string AgentSocketPath(const std::string& service_directory);
std::string SinkDirectory(const std::string& service_directory);
std::string SinkSocketPath(const std::string& service_directory, const std::string& name);

// Empty when `name` may name a sink in `service_directory`; otherwise why
// not: it must be a single file name next to the agent's socket, neither the
// agent's nor the database service's, and short enough for a socket path.
std::string SinkNameProblem(const std::string& service_directory, const std::string& name);

}  // namespace tessaro_sensor_agent::sensorctl
