// LinuxSystem: memory maps, timer and signal descriptors, clocks and sleeps,
// processes and users.
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "device_gateway/platform/argument_guard.h"
#include "device_gateway/platform/cancellation_point.h"
#include "device_gateway/platform/error.h"
#include "device_gateway/platform/linux_system.h"

namespace tessaro_sensor_agent {
namespace {

// Turns the results of memory, timer, clock and process calls into C++ values or exceptions. Most
// operations set up a CancellationPoint, call Check(), make the call and pass a failing error
// number to this helper. The number is an argument because clock_nanosleep returns its error
// instead of setting errno, and Unmap has to save errno early. Timer settings are converted on the
// way into and out of the timerfd calls. Unmapping, reading a clock, the environment queries and
// the process exit do without the CancellationPoint.
[[noreturn]] void Fail(int error_number, const char* text) {
  TestInterruption(error_number);
  ThrowSystemError(error_number, text);
}

itimerspec ToNative(const ITimerSpec& setting) {
  itimerspec native;
  native.it_interval = setting.interval.ToNative();
  native.it_value = setting.value.ToNative();
  return native;
}

// The braces fill the members in order, so the interval has to stay the first member of
// ITimerSpec.
ITimerSpec FromNative(const itimerspec& native) {
  return ITimerSpec{TimeSpec::FromNative(native.it_interval),
                    TimeSpec::FromNative(native.it_value)};
}

}  // namespace

void* LinuxSystem::Map(int fd, int protection, int flags, int64_t offset, size_t length) {
  CancellationPoint cancellation_point;
  Check();
  void* address = mmap64(nullptr, length, protection, flags, fd, static_cast<off64_t>(offset));
  // mmap reports failure with MAP_FAILED, which is not a null pointer.
  if (address == MAP_FAILED) Fail(errno, "mmap(2)");
  return address;
}

void LinuxSystem::Unmap(void* address, size_t length) {
  TestMappedAddress(address);
  // Cancellation stays off around munmap and is restored before a failure is raised.
  bool was_enabled = SetCancelState(false);
  int result = munmap(address, length);
  // Saved here because restoring the cancel state may overwrite errno.
  int error_number = errno;
  SetCancelState(was_enabled);
  if (result != 0) Fail(error_number, "munmap(2)");
}

void LinuxSystem::Sync(void* address, size_t length, int flags) {
  CancellationPoint cancellation_point;
  Check();
  if (msync(TestMappedAddress(address), length, flags) != 0) Fail(errno, "msync(2)");
}

int LinuxSystem::CreateTimerFd(ClockId clock, int flags) {
  CancellationPoint cancellation_point;
  Check();
  int fd = timerfd_create(ClockIdToNative(clock), flags);
  if (fd < 0) Fail(errno, "timerfd_create(2)");
  return fd;
}

// Returns the setting that was replaced. A zero `value` disarms the timer, and a zero `interval`
// makes it fire once.
ITimerSpec LinuxSystem::SetTime(int fd, int flags, const ITimerSpec& setting) {
  CancellationPoint cancellation_point;
  Check();
  itimerspec native = ToNative(setting);
  itimerspec previous;
  if (timerfd_settime(TestFileDescriptor(fd), flags, &native, &previous) != 0) {
    Fail(errno, "timerfd_settime(2)");
  }
  return FromNative(previous);
}

// `value` is the time left until the next expiry, also for a timer set to an absolute time; it is
// zero when disarmed.
ITimerSpec LinuxSystem::GetTime(int fd) {
  CancellationPoint cancellation_point;
  Check();
  itimerspec native;
  if (timerfd_gettime(TestFileDescriptor(fd), &native) != 0) Fail(errno, "timerfd_gettime(2)");
  return FromNative(native);
}

int LinuxSystem::SignalFd(int fd, const SignalSet& set, int flags) {
  CancellationPoint cancellation_point;
  Check();
  sigset_t native = set.ToNative();
  int result = signalfd(fd, &native, flags);
  if (result < 0) Fail(errno, "signalfd(2)");
  return result;
}

// Has no CancellationPoint, and an error is thrown directly without the interruption test. The
// timed WaitSignal reads the clock through this method.
TimeSpec LinuxSystem::GetTime(ClockId clock) {
  timespec now;
  if (clock_gettime(ClockIdToNative(clock), &now) != 0) ThrowSystemError(errno, "clock_gettime(2)");
  return TimeSpec::FromNative(now);
}

pid_t LinuxSystem::GetProcessId() {
  CancellationPoint cancellation_point;
  Check();
  return getpid();
}

pid_t LinuxSystem::GetParentProcessId() {
  CancellationPoint cancellation_point;
  Check();
  return getppid();
}

void LinuxSystem::KillProcess(pid_t pid, int signal) {
  CancellationPoint cancellation_point;
  Check();
  // Signal 0 is no real signal: kill() then only checks that the process exists and may be
  // signalled, so the number test is skipped.
  if (signal != 0) TestSignalNumber(signal);
  if (kill(pid, signal) != 0) Fail(errno, "kill(2)");
}

void LinuxSystem::Sleep(ClockId clock, bool absolute, const TimeSpec& time) {
  CancellationPoint cancellation_point;
  Check();
  timespec native = time.ToNative();
  // The error is the return value, not errno. No place for the remaining time is passed, so an
  // interrupted relative sleep does not report what was left.
  int error_number =
      clock_nanosleep(ClockIdToNative(clock), absolute ? TIMER_ABSTIME : 0, &native, nullptr);
  if (error_number != 0) Fail(error_number, "clock_nanosleep(2)");
}

uid_t LinuxSystem::GetUserId() {
  CancellationPoint cancellation_point;
  Check();
  return getuid();
}

uid_t LinuxSystem::GetEffectiveUserId() {
  CancellationPoint cancellation_point;
  Check();
  return geteuid();
}

std::optional<std::string> LinuxSystem::GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool LinuxSystem::IsInitSystemd() {
  struct stat status {};
  // lstat does not follow links, so a symbolic link at this path does not count as the directory.
  if (lstat("/run/systemd/system", &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  std::ifstream comm("/proc/1/comm");
  std::string name;
  // getline drops the newline that ends the comm entry; an unreadable file gives false.
  return std::getline(comm, name) && name == "systemd";
}

// _exit runs no atexit handlers or static destructors and does not flush stdio buffers.
void LinuxSystem::ExitProcess(int status) { _exit(status); }

}  // namespace tessaro_sensor_agent
