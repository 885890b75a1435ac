/*
 * Publishes this process's id in a file and takes the file away again after comparing the id in it
 * with getpid(). Writing and removing must happen in the same process, thus after any daemon()
 * call, because the fork in it changes the id. Write failures are thrown, removal failures only
 * logged.
 */
#include "companion/pid_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

void WritePidFile(const std::string& path) {
  const std::string text = std::to_string(static_cast<long long>(getpid())) + "\n";
  // Lies in the same directory as the target, so the rename stays within one file system and
  // readers see either the old file or the complete new one. The id in the name keeps two starting
  // processes off each other's temporary file.
  const std::string temporary = path + ".tmp." + std::to_string(static_cast<long long>(getpid()));
  // Never through a symbolic link at the temporary name; the rename replaces
  // a link at the pid file's name instead of following it.
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "open(2): '" + temporary + "'");
  int error = 0;
  // The data is synced before the rename, so the final name is not given to text that has yet to
  // reach storage.
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  // Closes in every case, but an earlier error is kept as the one to report.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    WriteLog(LogLevel::kErr, "failed to write pid to the file: '%s': errno=%d", path.c_str(),
             error);
    throw std::system_error(error, std::generic_category(), "pid file '" + path + "'");
  }
}

void RemovePidFile(const std::string& path) {
  // A symbolic link in its place is not this process's pid file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP) WriteLog(LogLevel::kNotice, "This process is not an owner of the pid file");
    return;
  }
  // One byte stays zero as the terminator strtoll needs; "4321\n" parses as 4321 and stops at the
  // newline.
  char text[32] = {};
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  long long pid = 0;
  char* end = nullptr;
  if (length > 0) pid = std::strtoll(text, &end, 10);
  if (length <= 0 || end == text) {
    WriteLog(LogLevel::kErr, "failed to delete pid file: '%s'", path.c_str());
    return;
  }
  // Another instance may have renamed its own file into place since; that one must stay.
  if (pid != static_cast<long long>(getpid())) {
    WriteLog(LogLevel::kNotice, "This process is not an owner of the pid file");
    return;
  }
  WriteLog(LogLevel::kNotice, "delete pid file");
  // A file that is already gone is the wanted outcome, not an error.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    WriteLog(LogLevel::kErr, "failed to delete pid file: '%s': errno=%d", path.c_str(), errno);
  }
}

}  // namespace tessaro_sensor_agent
