// System on Linux: each operation is the system call named in its error
// text. Stateless: every thread may use one instance at once. Tests derive
// from it and override only what they fake (see system.h).
#pragma once

#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {

// Carries out the System operations with Linux and pthread calls and turns their results into C++
// values. Most operations set up a CancellationPoint, call Check(), make the call and hand a
// failing error number to a helper that marks an interruption or throws. Read and Write differ and
// return the error inside an IoResult. Outcomes that a caller has to expect, such as a busy lock
// or a passed deadline, come back as false. Cleanup operations declared noexcept log, mark or drop
// their failures. The object has no fields, but some calls change state of the whole process, such
// as the umask and the default thread attributes.
class LinuxSystem : public System {
 public:
  LinuxSystem() = default;
  ~LinuxSystem() override;

  // Returns whether cancellation was enabled before, so that a caller can put the old state back
  // with a second call.
  bool SetCancelState(bool enable) override;
  void TestCancel() override;

  // Returns the previous mask. The umask belongs to the process, so a change is seen by the other
  // threads too.
  FilePermission SetUmask(const FilePermission& mask) override;
  bool Access(int dir, const char* path, const AccessFlag& flag) override;
  bool Access(int dir, const char* path, const AccessMode& mode, const AccessFlag& flag) override;
  int Open(int dir, const char* path, const OpenMode& mode) override;
  void Close(int fd) override;
  // For cleanup paths: it cannot throw, and a negative descriptor is ignored.
  void CloseForcely(int fd) noexcept override;
  int Duplicate(int fd) override;
  // May transfer fewer bytes than asked for. A count of 0 without an error means the end of the
  // file or a `size` of 0.
  IoResult Read(int fd, void* buffer, size_t size) override;
  IoResult Write(int fd, const void* data, size_t size) override;
  void Sync(int fd, bool data_only) override;
  void Request(int fd, IoControl& request) override;
  int64_t Seek(int fd, int64_t offset, Whence whence) override;
  void SetAdvisoryLock(int fd, const FileRecord& record, bool exclusive) override;
  // Returns false when a conflicting lock is held elsewhere; the version above waits for it.
  bool TrySetAdvisoryLock(int fd, const FileRecord& record, bool exclusive) override;
  void UnsetAdvisoryLock(int fd, const FileRecord& record) override;
  FileStat GetFileStat(int fd) override;
  FileStat GetFileStat(int dir, const char* path, int flags) override;
  void Rename(int from_dir, const char* from, int to_dir, const char* to) override;
  void Unlink(int dir, const char* path, int flags) override;
  void CreateDirectory(int dir, const char* path, const FilePermission& permission) override;
  void CreateLink(int from_dir, const char* from, int to_dir, const char* to, int flags) override;
  void CreateSymbolicLink(const char* target, int dir, const char* path) override;
  void Truncate(int fd, int64_t size) override;
  // Returns the number of entries with events, or 0 when the time-out passed first.
  int Poll(pollfd* fds, nfds_t count, int timeout_milliseconds) override;

  void* Map(int fd, int protection, int flags, int64_t offset, size_t length) override;
  void Unmap(void* address, size_t length) override;
  void Sync(void* address, size_t length, int flags) override;
  int CreateTimerFd(ClockId clock, int flags) override;
  ITimerSpec SetTime(int fd, int flags, const ITimerSpec& setting) override;
  ITimerSpec GetTime(int fd) override;
  // An `fd` of -1 makes a new descriptor; a signal descriptor passed in gets its set replaced.
  int SignalFd(int fd, const SignalSet& set, int flags) override;

  void SetDefaultThreadAttribute(const pthread_attr_t& attribute) override;
  void GetDefaultThreadAttribute(pthread_attr_t* attribute) override;
  void CreateThread(pthread_t* handle, const pthread_attr_t* attribute, Pthread& thread) override;
  void CancelThread(pthread_t handle) override;
  void DetachThread(pthread_t handle) override;
  void JoinThread(pthread_t handle) override;
  // The deadline is a point in time and not a duration. After false the thread is still joinable
  // and must be joined or detached later.
  bool JoinThread(pthread_t handle, const TimeSpec& deadline) override;
  bool TryJoinThread(pthread_t handle) override;
  void Yield() override;
  void SetThreadName(pthread_t handle, const char* name) override;
  std::string GetThreadName(pthread_t handle) override;
  // Signal 0 sends nothing and only runs the error checks.
  void KillThread(pthread_t handle, int signal) override;
  SignalSet SetSignalMask(SignalMaskHow how, const SignalSet& set) override;
  int WaitSignal(const SignalSet& set, SignalInfo& info) override;
  // Takes a duration, unlike the deadlines of the joins, locks and condition waits. False means
  // that no signal came in time.
  bool WaitSignal(const SignalSet& set, const TimeSpec& timeout, SignalInfo& info) override;
  size_t GetThreadNameLengthMax() override;

  void InitMutex(pthread_mutex_t* mutex, const pthread_mutexattr_t* attribute) override;
  void DestroyMutex(pthread_mutex_t* mutex) noexcept override;
  void LockMutex(pthread_mutex_t* mutex) override;
  // Returns false, without the lock, once the absolute deadline has passed.
  bool LockMutex(pthread_mutex_t* mutex, const TimeSpec& deadline) override;
  bool TryLockMutex(pthread_mutex_t* mutex) override;
  void UnlockMutex(pthread_mutex_t* mutex) override;
  int SetMutexPriorityCeiling(pthread_mutex_t* mutex, int ceiling) override;
  int GetMutexPriorityCeiling(const pthread_mutex_t* mutex) override;
  void MakeMutexConsistent(pthread_mutex_t* mutex) override;
  void InitConditionVariable(pthread_cond_t* condition,
                             const pthread_condattr_t* attribute) override;
  void DestroyConditionVariable(pthread_cond_t* condition) noexcept override;
  void SignalConditionVariable(pthread_cond_t* condition) noexcept override;
  void BroadcastConditionVariable(pthread_cond_t* condition) noexcept override;
  void WaitConditionVariable(pthread_cond_t* condition, pthread_mutex_t* mutex) override;
  // False means that the deadline passed. The mutex is held again after either result.
  bool WaitConditionVariable(pthread_cond_t* condition, pthread_mutex_t* mutex,
                             const TimeSpec& deadline) override;

  TimeSpec GetTime(ClockId clock) override;
  pid_t GetProcessId() override;
  pid_t GetParentProcessId() override;
  void KillProcess(pid_t pid, int signal) override;
  // `time` is a point on `clock` when `absolute` is true, and otherwise a duration.
  void Sleep(ClockId clock, bool absolute, const TimeSpec& time) override;
  uid_t GetUserId() override;
  uid_t GetEffectiveUserId() override;
  // Empty when the variable is not set, which differs from a variable set to an empty value.
  std::optional<std::string> GetEnvironment(const char* name) override;
  bool IsInitSystemd() override;
  void ExitProcess(int status) override;

  // The helpers stay visible beside the overrides of the same names.
  using System::Access;
  using System::CreateDirectory;
  using System::CreateLink;
  using System::CreateSymbolicLink;
  using System::GetFileStat;
  using System::KillProcess;
  using System::KillThread;
  using System::Open;
  using System::Rename;
  using System::Sleep;
  using System::Unlink;
};

}  // namespace tessaro_sensor_agent
