/*
 * Creates the lock file below the service directory and holds an exclusive lock on it through
 * file_ for as long as the object lives.
 */
#include "device_gateway/process/service_directory_lock.h"

#include "device_gateway/platform/file_flags.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/service_directory.h"
#include "device_gateway/platform/string_util.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {

std::string ServiceDirectoryLock::GetPath(const std::string& service_directory) {
  return service_directory + "/sensor-data-source/__SERVICE__.lock";
}

ServiceDirectoryLock::ServiceDirectoryLock(const std::string& service_directory) {
  const std::string path = GetPath(service_directory);
  System& system = GetSystem();
  // Must come before the open, which can create the file but not its parent directory.
  MakeServiceSubdirectory(GetDirectoryName(path), kSinkDirectoryMode);
  // Write access is needed because an exclusive record lock cannot be taken on a read-only
  // descriptor.
  file_.Open(path.c_str(),
             OpenFlag::Read | OpenFlag::Write | OpenFlag::Create | OpenFlag::CloseOnExec,
             FilePermission::OwnerRead | FilePermission::OwnerWrite);
  // False means that the lock is held elsewhere. The throw skips this class's destructor, but
  // file_ is already constructed and is still destroyed.
  if (!system.TrySetAdvisoryLock(file_.fd(), FileRecord(), true)) {
    throw ServiceDirectoryInUse("another agent is running on the service directory: '" +
                                service_directory + "'");
  }
}

ServiceDirectoryLock::~ServiceDirectoryLock() = default;

}  // namespace tessaro_sensor_agent
