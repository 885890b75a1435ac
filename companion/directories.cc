/*
 * Creates directory chains, splits off the directory part of a path and holds a lock file through
 * flock(2). Failures of the system calls surface as std::system_error carrying errno, while a lock
 * held elsewhere is told apart as a std::runtime_error.
 */
#include "companion/directories.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

void CreateDirectories(const std::string& path) {
  // Starts at 1 to skip a leading slash: "/run/a/b" yields the prefixes "/run", "/run/a" and
  // "/run/a/b", the last when find returns npos.
  for (std::size_t end = 1; end != std::string::npos && end <= path.size();) {
    end = path.find('/', end);
    const std::string prefix = path.substr(0, end);
    if (end != std::string::npos) ++end;
    if (prefix.empty() || prefix == "/") continue;
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "mkdir(2): '" + prefix + "'");
    }
  }
  // EEXIST is also what mkdir gives for a regular file of that name, so the final path is checked
  // to be a directory.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    throw std::system_error(errno, std::generic_category(), "stat(2): '" + path + "'");
  }
  if (!S_ISDIR(status.st_mode)) {
    throw std::system_error(ENOTDIR, std::generic_category(), "mkdir(2): '" + path + "'");
  }
}

std::string DirectoryName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

InstanceLock::InstanceLock(const std::string& path, const std::string& owner)
    : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open(2): '" + path + "'");
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno. The destructor does not run when a
    // constructor throws, so the descriptor is closed here.
    const int error = errno;
    close(fd_);
    if (error == EWOULDBLOCK)
      throw std::runtime_error("another " + owner + " holds '" + path + "'");
    throw std::system_error(error, std::generic_category(), "flock(2): '" + path + "'");
  }
}

// Closing the descriptor releases the lock; the file itself stays on disk for the next holder.
InstanceLock::~InstanceLock() {
  if (close(fd_) != 0)
    WriteLog(LogLevel::kErr, "close(2) of the instance lock failed: errno=%d", errno);
}

}  // namespace tessaro_sensor_agent
