// The service directory that the agent, the database service, the MQTT
// bridge and tessaro-sensorctl share: its default (a build setting), the
// checks that keep a program off a directory that someone else could have
// planted, and the modes of what the programs make in it. Any thread.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tessaro_sensor_agent {

// The build's default service directory (the CMake cache variable
// TESSARO_DEFAULT_SERVICE_DIRECTORY): /run/tessaro-sensor in the packages,
// /tmp/tessaro-sensor in a development build.
const char* DefaultServiceDirectory();

// The user that the packages' units run as (TESSARO_SERVICE_USER), whose
// service directory tessaro-sensorctl trusts besides its own and root's.
const char* ServiceUserName();

// The subdirectories: the agent's socket and the sinks' sockets, and the
// database service's socket.
inline constexpr char kSinkSubdirectory[] = "sensor-data-source";
inline constexpr char kDatabaseSubdirectory[] = "database-service";

// The group enters the directories; only their owner writes, except in the
// sink directory, where any member of the group may add its socket: sticky,
// so that nobody removes another's socket, and set-group-ID, so that every
// socket there belongs to the group and the agent may connect to it.
inline constexpr mode_t kServiceDirectoryMode = 0750;
inline constexpr mode_t kSinkDirectoryMode = 03770;
inline constexpr mode_t kDatabaseDirectoryMode = 0750;

// A service directory that the program must not use; what() says why.
class UntrustedServiceDirectory : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The owners a daemon accepts: itself (the effective user) and root.
std::vector<uid_t> DaemonDirectoryOwners();
// The owners tessaro-sensorctl accepts: those and the service user.
std::vector<uid_t> ToolDirectoryOwners();

// Refuses, with UntrustedServiceDirectory, a service directory (or one of
// its two subdirectories) that is a symbolic link, that is no directory,
// whose owner is not one of `owners`, or that others may write to. What
// does not exist yet passes: the programs make it; so does what this user
// may not see (it cannot use it either). Other failures of lstat(2) throw
// std::system_error.
void CheckServiceDirectory(const std::string& path, const std::vector<uid_t>& owners);

// Makes `path` and any missing parent (parents with kServiceDirectoryMode);
// `path` itself gets `mode` (set-group-ID and sticky bits included, which
// mkdir(2) leaves out) when this process made it or owns it. Throws
// std::system_error naming the failed call.
void MakeServiceSubdirectory(const std::string& path, mode_t mode);

// Lets the group connect to a socket that this program made (mode 0660),
// whatever the umask gave it: the units' UMask= keeps the group's write
// permission out of everything else. Others stay out (the mode, and the
// directories' modes above). Throws std::system_error naming chmod(2).
inline constexpr mode_t kSocketMode = 0660;
void LetGroupConnect(const std::string& socket_path);

}  // namespace tessaro_sensor_agent
