/*
 * Supplies short forms of System operations: they fill in a default, such as AT_FDCWD for the
 * directory, or convert an argument, and then call the fuller overload. Two methods do more: Check
 * is where a thread that is being stopped leaves, and CreateDirectories builds a whole path out of
 * the class's own create, open and close operations.
 */
#include "device_gateway/platform/system.h"

#include <fcntl.h>
#include <pthread.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "device_gateway/platform/argument_guard.h"
#include "device_gateway/platform/cancellation_point.h"
#include "device_gateway/platform/error.h"
#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/pthread.h"

namespace tessaro_sensor_agent {

System::~System() = default;

void System::Check() {
  // Also covers the frames of a fake System's operations above this one.
  CancellationPoint cancellation_point;
  // Interruption comes first, so a thread with both an interruption and a cancellation pending
  // leaves by the Interrupted exception. The mark stays set, so its next Check throws again.
  if (IsThreadInterrupted()) throw Interrupted();
  pthread_testcancel();
}

bool System::Access(const char* path) { return Access(AT_FDCWD, path, AccessFlag()); }

bool System::Access(const char* path, const AccessMode& mode, const AccessFlag& flag) {
  return Access(AT_FDCWD, path, mode, flag);
}

int System::Open(const char* path, const OpenMode& mode) { return Open(AT_FDCWD, path, mode); }

FileStat System::GetFileStat(const char* path, bool no_follow) {
  return GetFileStat(AT_FDCWD, path, no_follow ? AT_SYMLINK_NOFOLLOW : 0);
}

void System::Rename(const char* from, const char* to) { Rename(AT_FDCWD, from, AT_FDCWD, to); }

void System::Unlink(const char* path) { Unlink(AT_FDCWD, path, 0); }

void System::RemoveDirectory(const char* path) { Unlink(AT_FDCWD, path, AT_REMOVEDIR); }

void System::CreateDirectory(const char* path, const FilePermission& permission) {
  CreateDirectory(AT_FDCWD, path, permission);
}

void System::CreateDirectories(const char* path, const FilePermission& permission) {
  const std::string whole(path == nullptr ? "" : path);
  // A null path became an empty one above, so both are refused here before anything is opened.
  if (whole.empty()) throw std::invalid_argument("path is null");
  const OpenMode directory_mode(OpenFlag::Read | OpenFlag::Directory | OpenFlag::Path);
  // Each step is relative to the directory opened in the step before, so a
  // directory renamed meanwhile cannot redirect the rest of the path.
  int dir = whole[0] == '/' ? Open(AT_FDCWD, "/", directory_mode) : AT_FDCWD;
  try {
    // For "/a//b" the slashes at 0, 2 and 3 are skipped; "a" runs from 1 to 2 and is made below
    // "/", then "b" runs from 4 to 5 and is made below "a".
    size_t start = 0;
    while (start < whole.size()) {
      if (whole[start] == '/') {
        ++start;
        continue;
      }
      size_t end = whole.find('/', start);
      if (end == std::string::npos) end = whole.size();
      const std::string component = whole.substr(start, end - start);
      try {
        CreateDirectory(dir, component.c_str(), permission);
      } catch (const std::system_error& e) {
        // A component that already exists is accepted, which also covers another process making it
        // at the same moment; the Open below must still succeed on it.
        if (e.code().value() != EEXIST) throw;
      }
      // Until next is stored in dir, dir is still the parent, so when this Open throws, the outer
      // catch block closes the parent.
      int next = Open(dir, component.c_str(), directory_mode);
      if (dir != AT_FDCWD) CloseForcely(dir);
      dir = next;
      start = end;
    }
  } catch (...) {
    if (dir != AT_FDCWD) CloseForcely(dir);
    throw;
  }
  if (dir != AT_FDCWD) CloseForcely(dir);
}

void System::CreateLink(const char* from, const char* to) {
  CreateLink(AT_FDCWD, from, AT_FDCWD, to, 0);
}

void System::CreateSymbolicLink(const char* target, const char* path) {
  CreateSymbolicLink(target, AT_FDCWD, path);
}

// signalfd(2) creates a descriptor when given -1 and replaces the set of an existing one
// otherwise, which is what SetMaskToSignalFd relies on.
int System::CreateSignalFd(const SignalSet& set, int flags) { return SignalFd(-1, set, flags); }

void System::SetMaskToSignalFd(int fd, const SignalSet& set, int flags) {
  SignalFd(TestFileDescriptor(fd), set, flags);
}

void System::KillThread(const Pthread& thread, StandardSignal signal) {
  KillThread(thread.GetHandle(), StandardSignalToSignalNumber(signal));
}

void System::KillProcess(pid_t pid, StandardSignal signal) {
  KillProcess(pid, StandardSignalToSignalNumber(signal));
}

void System::Sleep(unsigned int seconds) {
  Sleep(ClockId::kRealTime, false, TimeSpec{static_cast<int64_t>(seconds), 0});
}

void System::SleepMilliseconds(long long milliseconds) {
  Sleep(ClockId::kMonotonic, false, TimeSpec::FromMilliseconds(milliseconds));
}

void System::RunThread(Pthread& thread) { thread.Execute(); }

}  // namespace tessaro_sensor_agent
