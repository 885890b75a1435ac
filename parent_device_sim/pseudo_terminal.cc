#include "parent_device_sim/pseudo_terminal.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "device_gateway/platform/error.h"
#include "device_gateway/platform/file.h"
#include "device_gateway/platform/io_control.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

OpenMode SlaveOpenMode() {
  return OpenMode(OpenFlag::Read | OpenFlag::Write | OpenFlag::NonBlock |
                  OpenFlag::NoControllingTerminal | OpenFlag::CloseOnExec);
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_fd_ < 0) ThrowSystemError(errno, "posix_openpt(3)");
  try {
    if (grantpt(master_fd_) != 0) ThrowSystemError(errno, "grantpt(3)");
    if (unlockpt(master_fd_) != 0) ThrowSystemError(errno, "unlockpt(3)");
    char name[PATH_MAX];
    const int error = ptsname_r(master_fd_, name, sizeof name);
    if (error != 0) ThrowSystemError(error, "ptsname_r(3)");
    slave_path_ = name;
    // Raw both ways: no echo, no CR/LF translation, no line editing. The
    // settings belong to the pair, so the agent's side gets them too.
    GetTerminalAttributeRequest get;
    GetSystem().Request(master_fd_, get);
    termios attributes = get.attributes();
    cfmakeraw(&attributes);
    SetTerminalAttributeRequest set(attributes);
    GetSystem().Request(master_fd_, set);
    // Opening and closing the slave leaves the master hung up until the
    // next open: that is how the simulator sees the agent come and go.
    File slave;
    slave.Open(slave_path_.c_str(), SlaveOpenMode());
    slave.Close();
  } catch (...) {
    GetSystem().CloseForcely(master_fd_);
    throw;
  }
}

PseudoTerminal::~PseudoTerminal() {
  if (!link_path_.empty()) {
    char target[PATH_MAX];
    const ssize_t length = readlink(link_path_.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == slave_path_) {
      try {
        GetSystem().Unlink(link_path_.c_str());
      } catch (const std::exception& e) {
        WriteLog(LogLevel::kErr, "removing the link '%s' failed: %s", link_path_.c_str(), e.what());
      }
    }
  }
  GetSystem().CloseForcely(master_fd_);
}

void PseudoTerminal::CreateLink(const std::string& path) {
  try {
    const FileStat stat = GetSystem().GetFileStat(path.c_str(), true);
    if (stat.type != FileType::kSymbolicLink) {
      throw std::runtime_error("'" + path + "' exists and is not a symbolic link");
    }
  } catch (const std::system_error& e) {
    if (e.code().value() != ENOENT) throw;
  }
  // Built beside the final name and renamed into place, so that the path
  // never names a half-made link.
  const std::string temporary = path + ".tmp-" + std::to_string(GetSystem().GetProcessId());
  GetSystem().CreateSymbolicLink(slave_path_.c_str(), temporary.c_str());
  try {
    GetSystem().Rename(temporary.c_str(), path.c_str());
  } catch (...) {
    GetSystem().Unlink(temporary.c_str());
    throw;
  }
  link_path_ = path;
}

bool PseudoTerminal::IsAgentConnected() const {
  pollfd fd{master_fd_, POLLIN, 0};
  return GetSystem().Poll(&fd, 1, 0) == 0 || (fd.revents & POLLHUP) == 0;
}

void PseudoTerminal::DiscardUnreadOutput() {
  // Flushing the slave's input queue needs the slave; a short open does it.
  try {
    File slave;
    slave.Open(slave_path_.c_str(), SlaveOpenMode());
    FlushTerminalRequest flush(TCIFLUSH);
    slave.Request(flush);
    slave.Close();
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kWarning, "discarding unread lines failed: %s", e.what());
  }
}

}  // namespace tessaro_sensor_agent::parent_device_sim
