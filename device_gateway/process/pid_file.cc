#include "device_gateway/process/pid_file.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "device_gateway/platform/file.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {

void WritePidFile(const std::string& path) {
  System& system = GetSystem();
  const std::string pid = std::to_string(system.GetProcessId());
  const std::string temporary_path = path + ".tmp." + pid;
  File file;
  try {
    // Never through a symbolic link that someone put at the temporary name;
    // the rename replaces a link at the pid file's name instead of
    // following it.
    file.Open(temporary_path.c_str(),
              OpenFlag::Write | OpenFlag::Create | OpenFlag::Truncate | OpenFlag::CloseOnExec |
                  OpenFlag::NoFollow,
              FilePermission::OwnerRead | FilePermission::OwnerWrite | FilePermission::GroupRead |
                  FilePermission::OthersRead);
    file.WriteLine(pid);
    file.Sync(false);
    system.Rename(temporary_path.c_str(), path.c_str());
    file.Close();
  } catch (const std::system_error& e) {
    WriteLog(LogLevel::kErr, "failed to write pid to the file: '%s': errno=%d", e.what(),
             e.code().value());
    if (file.IsOpened()) {
      try {
        system.Unlink(temporary_path.c_str());
      } catch (const std::exception&) {
        // Gone already (renamed), or not ours to remove: either way nothing
        // more to do.
      }
    }
    throw;
  }
}

namespace {

// Unlinks `path` when its first line is this process's id (saying so first
// unless `quiet`); false when it is another's. Throws what reading or
// unlinking throws.
bool RemoveOwnPidFile(const std::string& path, bool quiet) {
  System& system = GetSystem();
  File file;
  file.Open(path.c_str(), OpenFlag::Read | OpenFlag::CloseOnExec | OpenFlag::NoFollow,
            FilePermission());
  char storage[512];
  TrivialTypeBuffer<char> buffer(storage);
  bool found = false;
  std::string line;
  file.ReadLine('\n', found, buffer, line);
  if (std::stoi(line) != system.GetProcessId()) return false;
  if (!quiet) WriteLog(LogLevel::kNotice, "delete pid file");
  system.Unlink(path.c_str());
  return true;
}

}  // namespace

void RemovePidFile(const std::string& path) noexcept {
  try {
    if (!RemoveOwnPidFile(path, false)) {
      WriteLog(LogLevel::kNotice, "This process is not an owner of the pid file");
    }
  } catch (const std::system_error& e) {
    if (e.code().value() == ENOENT) return;
    WriteLog(LogLevel::kErr, "failed to delete pid file: '%s': errno=%d", e.what(),
             e.code().value());
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, "failed to delete pid file: '%s'", e.what());
  } catch (...) {
    WriteLog(LogLevel::kErr, "unknown exception occurred");
  }
}

void RemovePidFileQuietly(const std::string& path) noexcept {
  try {
    RemoveOwnPidFile(path, true);
  } catch (...) {
    // Nothing can be reported here; the file stays.
  }
}

}  // namespace tessaro_sensor_agent
