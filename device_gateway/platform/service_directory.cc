#include "device_gateway/platform/service_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#ifndef TESSARO_DEFAULT_SERVICE_DIRECTORY
#error "the build sets TESSARO_DEFAULT_SERVICE_DIRECTORY"
#endif
#ifndef TESSARO_SERVICE_USER
#error "the build sets TESSARO_SERVICE_USER"
#endif

namespace tessaro_sensor_agent {
namespace {

// Checks one directory; false when it does not exist, or when this user
// may not look into its parent (then nothing in it is of use either, and
// the program fails on that with its own error when it gets there).
bool CheckDirectory(const std::string& path, const std::vector<uid_t>& owners) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == EACCES) return false;
    throw std::system_error(errno, std::generic_category(), "lstat(2): '" + path + "'");
  }
  if (S_ISLNK(status.st_mode)) {
    throw UntrustedServiceDirectory("service directory '" + path + "' is a symbolic link");
  }
  if (!S_ISDIR(status.st_mode)) {
    throw UntrustedServiceDirectory("service directory '" + path + "' is not a directory");
  }
  if (std::find(owners.begin(), owners.end(), status.st_uid) == owners.end()) {
    throw UntrustedServiceDirectory("service directory '" + path + "' belongs to user " +
                                    std::to_string(status.st_uid) +
                                    ", neither to this program's user nor to root");
  }
  if ((status.st_mode & S_IWOTH) != 0) {
    throw UntrustedServiceDirectory("service directory '" + path + "' is writable by others");
  }
  return true;
}

void MakeDirectory(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) {
    // mkdir(2) leaves out the set-group-ID and sticky bits, and the umask
    // may take the group's.
    if (chmod(path.c_str(), mode) != 0) {
      throw std::system_error(errno, std::generic_category(), "chmod(2): '" + path + "'");
    }
    return;
  }
  if (errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "mkdir(2): '" + path + "'");
  }
}

}  // namespace

const char* DefaultServiceDirectory() { return TESSARO_DEFAULT_SERVICE_DIRECTORY; }

const char* ServiceUserName() { return TESSARO_SERVICE_USER; }

std::vector<uid_t> DaemonDirectoryOwners() { return {geteuid(), 0}; }

std::vector<uid_t> ToolDirectoryOwners() {
  std::vector<uid_t> owners = DaemonDirectoryOwners();
  // The service user is looked up by name; a machine without it trusts
  // only the other two.
  if (const passwd* entry = getpwnam(ServiceUserName())) owners.push_back(entry->pw_uid);
  return owners;
}

void CheckServiceDirectory(const std::string& path, const std::vector<uid_t>& owners) {
  if (!CheckDirectory(path, owners)) return;
  CheckDirectory(path + "/" + kSinkSubdirectory, owners);
  CheckDirectory(path + "/" + kDatabaseSubdirectory, owners);
}

void MakeServiceSubdirectory(const std::string& path, mode_t mode) {
  for (std::size_t end = path.find('/', 1); end != std::string::npos;
       end = path.find('/', end + 1)) {
    MakeDirectory(path.substr(0, end), kServiceDirectoryMode);
  }
  struct stat status;
  if (mkdir(path.c_str(), mode) != 0) {
    if (errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "mkdir(2): '" + path + "'");
    }
    if (stat(path.c_str(), &status) != 0) {
      throw std::system_error(errno, std::generic_category(), "stat(2): '" + path + "'");
    }
    if (!S_ISDIR(status.st_mode)) {
      throw std::system_error(ENOTDIR, std::generic_category(), "mkdir(2): '" + path + "'");
    }
    // A directory that an earlier version made with other bits gets the
    // current ones; someone else's stays as it is.
    if (status.st_uid != geteuid() || (status.st_mode & 07777) == mode) return;
  }
  if (chmod(path.c_str(), mode) != 0) {
    throw std::system_error(errno, std::generic_category(), "chmod(2): '" + path + "'");
  }
}

void LetGroupConnect(const std::string& socket_path) {
  if (chmod(socket_path.c_str(), kSocketMode) != 0) {
    throw std::system_error(errno, std::generic_category(), "chmod(2): '" + socket_path + "'");
  }
}

}  // namespace tessaro_sensor_agent
