// The agent's one seam to the operating system. Every system call of the
// agent goes through the System of the process-wide Runtime (GetSystem()).
// Each operation checks its arguments, first runs the operation check (a
// thread marked interrupted throws Interrupted; a pending cancellation is
// acted on) unless noted, and turns a failure into std::system_error whose
// text names the call ("open(2)"); EINTR marks the thread interrupted and
// throws Interrupted (except in the signal waits, which go on). LinuxSystem implements it; it holds
// no state, so every thread may use it at once.
//
// Tests replace it: subclass LinuxSystem, override the few operations to
// fake (the clock and sleeps, KillProcess, Open of a GPIO path, Poll,
// Request with a ModemControlRequest ...), and install an instance for the
// life of a scope with ScopedFakeSystem (scoped_system.h):
//
//   class FakeClock : public LinuxSystem {
//    public:
//     using LinuxSystem::Sleep;  // keep the helpers visible on FakeClock
//     TimeSpec GetTime(ClockId) override { return now; }
//     void Sleep(ClockId, bool absolute, const TimeSpec& t) override {
//       now = absolute ? std::max(now, t) : now + t;
//     }
//     TimeSpec now{1000, 0};
//   };
//   ScopedFakeSystem<FakeClock> fake;  // GetSystem() is *fake until scope end
//   fake->now.seconds += 3600;
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "device_gateway/platform/file_flags.h"
#include "device_gateway/platform/io_control.h"
#include "device_gateway/platform/io_result.h"
#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/signal.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

class Pthread;

class System : private NoCopy {
 public:
  virtual ~System();

  // --- Cancellation -------------------------------------------------------
  // Returns the previous state; no check; a failure logs and aborts.
  virtual bool SetCancelState(bool enable) = 0;
  // The operation check itself.
  virtual void TestCancel() = 0;

  // --- Files --------------------------------------------------------------
  virtual FilePermission SetUmask(const FilePermission& mask) = 0;
  // Existence: false for EACCES, other errors throw "faccessat(2)".
  virtual bool Access(int dir, const char* path, const AccessFlag& flag) = 0;
  // Permission: false for EACCES, other errors throw "faccessat(2)".
  virtual bool Access(int dir, const char* path, const AccessMode& mode,
                      const AccessFlag& flag) = 0;
  virtual int Open(int dir, const char* path, const OpenMode& mode) = 0;
  // A negative descriptor does nothing.
  virtual void Close(int fd) = 0;
  // Closes with lingering off and cancellation disabled; never throws.
  virtual void CloseForcely(int fd) noexcept = 0;
  virtual int Duplicate(int fd) = 0;
  // One read(2)/write(2) of at most 2^31-1 bytes; failures other than EINTR
  // come back in the IoResult.
  virtual IoResult Read(int fd, void* buffer, size_t size) = 0;
  virtual IoResult Write(int fd, const void* data, size_t size) = 0;
  virtual void Sync(int fd, bool data_only) = 0;
  virtual void Request(int fd, IoControl& request) = 0;
  virtual int64_t Seek(int fd, int64_t offset, Whence whence) = 0;
  virtual void SetAdvisoryLock(int fd, const FileRecord& record, bool exclusive) = 0;
  virtual bool TrySetAdvisoryLock(int fd, const FileRecord& record, bool exclusive) = 0;
  virtual void UnsetAdvisoryLock(int fd, const FileRecord& record) = 0;
  virtual FileStat GetFileStat(int fd) = 0;
  virtual FileStat GetFileStat(int dir, const char* path, int flags) = 0;
  virtual void Rename(int from_dir, const char* from, int to_dir, const char* to) = 0;
  virtual void Unlink(int dir, const char* path, int flags) = 0;
  virtual void CreateDirectory(int dir, const char* path, const FilePermission& permission) = 0;
  virtual void CreateLink(int from_dir, const char* from, int to_dir, const char* to,
                          int flags) = 0;
  virtual void CreateSymbolicLink(const char* target, int dir, const char* path) = 0;
  virtual void Truncate(int fd, int64_t size) = 0;
  // poll(2): the number of ready descriptors, 0 on time-out.
  virtual int Poll(pollfd* fds, nfds_t count, int timeout_milliseconds) = 0;

  // --- Memory maps, timers, signal descriptors ------------------------------
  virtual void* Map(int fd, int protection, int flags, int64_t offset, size_t length) = 0;
  virtual void Unmap(void* address, size_t length) = 0;
  virtual void Sync(void* address, size_t length, int flags) = 0;
  virtual int CreateTimerFd(ClockId clock, int flags) = 0;
  virtual ITimerSpec SetTime(int fd, int flags, const ITimerSpec& setting) = 0;
  virtual ITimerSpec GetTime(int fd) = 0;
  virtual int SignalFd(int fd, const SignalSet& set, int flags) = 0;

  // --- Threads ------------------------------------------------------------
  virtual void SetDefaultThreadAttribute(const pthread_attr_t& attribute) = 0;
  virtual void GetDefaultThreadAttribute(pthread_attr_t* attribute) = 0;
  // Starts a thread that runs thread.Execute(); a null attribute is the
  // default one.
  virtual void CreateThread(pthread_t* handle, const pthread_attr_t* attribute,
                            Pthread& thread) = 0;
  virtual void CancelThread(pthread_t handle) = 0;
  virtual void DetachThread(pthread_t handle) = 0;
  virtual void JoinThread(pthread_t handle) = 0;
  // False on time-out.
  virtual bool JoinThread(pthread_t handle, const TimeSpec& deadline) = 0;
  // False while the thread still runs.
  virtual bool TryJoinThread(pthread_t handle) = 0;
  virtual void Yield() = 0;
  virtual void SetThreadName(pthread_t handle, const char* name) = 0;
  virtual std::string GetThreadName(pthread_t handle) = 0;
  // Signal 0 is passed unchecked.
  virtual void KillThread(pthread_t handle, int signal) = 0;
  // The calling thread's mask; returns the previous one.
  virtual SignalSet SetSignalMask(SignalMaskHow how, const SignalSet& set) = 0;
  // Both signal waits go on after EINTR (a stop and continue of the
  // process, a signal with a handler): only a signal of `set` ends them.
  virtual int WaitSignal(const SignalSet& set, SignalInfo& info) = 0;
  // Relative time-out; false when it expired.
  virtual bool WaitSignal(const SignalSet& set, const TimeSpec& timeout, SignalInfo& info) = 0;
  virtual size_t GetThreadNameLengthMax() = 0;

  // --- Mutexes and condition variables --------------------------------------
  virtual void InitMutex(pthread_mutex_t* mutex, const pthread_mutexattr_t* attribute) = 0;
  // Failures are logged, never thrown.
  virtual void DestroyMutex(pthread_mutex_t* mutex) noexcept = 0;
  virtual void LockMutex(pthread_mutex_t* mutex) = 0;
  virtual bool LockMutex(pthread_mutex_t* mutex, const TimeSpec& deadline) = 0;
  virtual bool TryLockMutex(pthread_mutex_t* mutex) = 0;
  virtual void UnlockMutex(pthread_mutex_t* mutex) = 0;
  virtual int SetMutexPriorityCeiling(pthread_mutex_t* mutex, int ceiling) = 0;
  virtual int GetMutexPriorityCeiling(const pthread_mutex_t* mutex) = 0;
  virtual void MakeMutexConsistent(pthread_mutex_t* mutex) = 0;
  virtual void InitConditionVariable(pthread_cond_t* condition,
                                     const pthread_condattr_t* attribute) = 0;
  // Failures of these three are logged, never thrown.
  virtual void DestroyConditionVariable(pthread_cond_t* condition) noexcept = 0;
  virtual void SignalConditionVariable(pthread_cond_t* condition) noexcept = 0;
  virtual void BroadcastConditionVariable(pthread_cond_t* condition) noexcept = 0;
  virtual void WaitConditionVariable(pthread_cond_t* condition, pthread_mutex_t* mutex) = 0;
  // Deadline on the clock the condition variable was made with; false on
  // time-out.
  virtual bool WaitConditionVariable(pthread_cond_t* condition, pthread_mutex_t* mutex,
                                     const TimeSpec& deadline) = 0;

  // --- Time, processes, users -------------------------------------------------
  // No check.
  virtual TimeSpec GetTime(ClockId clock) = 0;
  virtual pid_t GetProcessId() = 0;
  virtual pid_t GetParentProcessId() = 0;
  // Signal 0 is passed unchecked.
  virtual void KillProcess(pid_t pid, int signal) = 0;
  // clock_nanosleep(2): until `time` when absolute, else for `time`.
  virtual void Sleep(ClockId clock, bool absolute, const TimeSpec& time) = 0;
  virtual uid_t GetUserId() = 0;
  virtual uid_t GetEffectiveUserId() = 0;
  // getenv(3); nothing when the variable is not set.
  virtual std::optional<std::string> GetEnvironment(const char* name) = 0;
  // True when process 1 is systemd: sd_booted(3)'s test (/run/systemd/system
  // is a directory) and /proc/1/comm "systemd", so that the init of a PID
  // namespace or a container on a systemd host does not count.
  virtual bool IsInitSystemd() = 0;
  // _exit(2) with `status`: no destructors, no atexit handlers, so that the
  // other threads cannot trip over torn-down objects. A fake may return.
  virtual void ExitProcess(int status) = 0;

  // --- Helpers, relative to the current directory -----------------------------
  bool Access(const char* path);
  bool Access(const char* path, const AccessMode& mode, const AccessFlag& flag);
  int Open(const char* path, const OpenMode& mode);
  FileStat GetFileStat(const char* path, bool no_follow);
  void Rename(const char* from, const char* to);
  void Unlink(const char* path);
  void RemoveDirectory(const char* path);
  void CreateDirectory(const char* path, const FilePermission& permission);
  // Creates every missing component of `path` (like mkdir -p).
  void CreateDirectories(const char* path, const FilePermission& permission);
  void CreateLink(const char* from, const char* to);
  void CreateSymbolicLink(const char* target, const char* path);
  int CreateSignalFd(const SignalSet& set, int flags);
  void SetMaskToSignalFd(int fd, const SignalSet& set, int flags = 0);
  void KillThread(const Pthread& thread, StandardSignal signal);
  void KillProcess(pid_t pid, StandardSignal signal);
  // Relative sleeps through Sleep(ClockId, ...), so a fake clock sees them.
  void Sleep(unsigned int seconds);
  void SleepMilliseconds(long long milliseconds);
  // The entry of every thread started by CreateThread.
  void RunThread(Pthread& thread);

 protected:
  System() = default;
  // The operation check: Interrupted for a thread marked interrupted, then
  // a cancellation point.
  static void Check();
};

}  // namespace tessaro_sensor_agent
