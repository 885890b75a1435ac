// LinuxSystem: cancellation, threads, signal masks and waits, mutexes and
// condition variables. The pthread calls return their error number.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "device_gateway/platform/argument_guard.h"
#include "device_gateway/platform/cancellation_point.h"
#include "device_gateway/platform/error.h"
#include "device_gateway/platform/linux_system.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread.h"
#include "device_gateway/platform/runtime.h"

namespace tessaro_sensor_agent {
namespace {

// Marks an interruption or throws std::system_error for `error_number`.
[[noreturn]] void Fail(int error_number, const char* text) {
  TestInterruption(error_number);
  ThrowSystemError(error_number, text);
}

// Suits the pthread calls, which return 0 or an error number and do not report through errno.
// Results that are an ordinary outcome, such as ETIMEDOUT or EBUSY, have to be filtered out before
// this call.
void Expect(int error_number, const char* text) {
  if (error_number != 0) Fail(error_number, text);
}

// pthread_create needs a function with C linkage. The argument must be the very Pthread pointer
// that CreateThread passed, since the cast from void* cannot check it. The thread's result is
// always null, which is why the joins do not ask for one.
extern "C" void* ThreadEntry(void* argument) {
  GetSystem().RunThread(*static_cast<Pthread*>(argument));
  return nullptr;
}

}  // namespace

// Callers bracket a section with SetCancelState(false) and a second call that takes the returned
// value. This nests: an inner section finds cancellation already disabled, gets false and leaves
// it disabled at its end.
bool LinuxSystem::SetCancelState(bool enable) {
  int old_state;
  int error_number =
      pthread_setcancelstate(enable ? PTHREAD_CANCEL_ENABLE : PTHREAD_CANCEL_DISABLE, &old_state);
  if (error_number != 0) {
    WriteLog(LogLevel::kCrit, "pthread_setcancelstate(3) failed: errno=%d", error_number);
    // Callers rely on the state they asked for, and some of them are noexcept, so a failure ends
    // the process instead of throwing.
    std::abort();
  }
  return old_state == PTHREAD_CANCEL_ENABLE;
}

// Does no work of its own; it only gives a long computation a place to notice a cancellation.
void LinuxSystem::TestCancel() {
  CancellationPoint cancellation_point;
  Check();
}

void LinuxSystem::SetDefaultThreadAttribute(const pthread_attr_t& attribute) {
  CancellationPoint cancellation_point;
  Check();
  // Applies to threads created later with a null attribute, anywhere in the process.
  Expect(pthread_setattr_default_np(&attribute), "pthread_setattr_default_np(3)");
}

void LinuxSystem::GetDefaultThreadAttribute(pthread_attr_t* attribute) {
  CancellationPoint cancellation_point;
  Check();
  Expect(pthread_getattr_default_np(TestArgument(attribute)), "pthread_getattr_default_np(3)");
}

void LinuxSystem::CreateThread(pthread_t* handle, const pthread_attr_t* attribute,
                               Pthread& thread) {
  CancellationPoint cancellation_point;
  Check();
  // Only the address of `thread` is handed over, so the object must stay alive for as long as the
  // new thread uses it. The new thread may run before this call returns, and so before the caller
  // has looked at `handle`.
  Expect(pthread_create(TestArgument(handle), attribute, ThreadEntry, &thread),
         "pthread_create(3)");
}

void LinuxSystem::CancelThread(pthread_t handle) {
  CancellationPoint cancellation_point;
  Check();
  // This only sends the request. The target acts on it when its cancel state and type allow, and
  // it still has to be joined or detached.
  Expect(pthread_cancel(handle), "pthread_cancel(3)");
}

void LinuxSystem::DetachThread(pthread_t handle) {
  CancellationPoint cancellation_point;
  Check();
  // After this the handle must not be joined, and its resources are released when the thread ends.
  Expect(pthread_detach(handle), "pthread_detach(3)");
}

void LinuxSystem::JoinThread(pthread_t handle) {
  CancellationPoint cancellation_point;
  Check();
  // A successful join releases the thread, so a handle may be joined only once. Joining the
  // calling thread itself fails with EDEADLK.
  Expect(pthread_join(handle, nullptr), "pthread_join(3)");
}

bool LinuxSystem::JoinThread(pthread_t handle, const TimeSpec& deadline) {
  CancellationPoint cancellation_point;
  Check();
  timespec native = deadline.ToNative();
  int error_number = pthread_timedjoin_np(handle, nullptr, &native);
  // The thread is still running and was not joined, so the handle remains valid. The deadline is
  // measured on the realtime clock.
  if (error_number == ETIMEDOUT) return false;
  Expect(error_number, "pthread_timedjoin_np(3)");
  return true;
}

bool LinuxSystem::TryJoinThread(pthread_t handle) {
  CancellationPoint cancellation_point;
  Check();
  int error_number = pthread_tryjoin_np(handle, nullptr);
  // EBUSY says that the thread has not ended yet; the handle can be tried again.
  if (error_number == EBUSY) return false;
  Expect(error_number, "pthread_tryjoin_np(3)");
  return true;
}

void LinuxSystem::Yield() {
  CancellationPoint cancellation_point;
  Check();
  // The result is not tested because sched_yield() always succeeds on Linux.
  sched_yield();
}

void LinuxSystem::SetThreadName(pthread_t handle, const char* name) {
  CancellationPoint cancellation_point;
  Check();
  // Linux takes at most 15 characters and the terminating null; a longer name is refused with
  // ERANGE and not cut.
  Expect(pthread_setname_np(handle, TestArgument(name)), "pthread_setname_np(3)");
}

std::string LinuxSystem::GetThreadName(pthread_t handle) {
  CancellationPoint cancellation_point;
  Check();
  // 16 bytes hold the longest name, 15 characters, and its terminating null. This size and
  // GetThreadNameLengthMax() have to agree.
  char name[16] = {};
  Expect(pthread_getname_np(handle, name, sizeof name), "pthread_getname_np(3)");
  return name;
}

void LinuxSystem::KillThread(pthread_t handle, int signal) {
  CancellationPoint cancellation_point;
  Check();
  // Signal 0 sends nothing, so it passes by the number test and lets pthread_kill do its error
  // checking alone.
  if (signal != 0) TestSignalNumber(signal);
  Expect(pthread_kill(handle, signal), "pthread_kill(3)");
}

// Changes the mask of the calling thread only and returns the old one, which the caller can set
// again later. Threads created afterwards inherit the mask of their creator.
SignalSet LinuxSystem::SetSignalMask(SignalMaskHow how, const SignalSet& set) {
  CancellationPoint cancellation_point;
  Check();
  sigset_t native = set.ToNative();
  sigset_t previous;
  Expect(pthread_sigmask(static_cast<int>(how), &native, &previous), "pthread_sigmask(3)");
  return SignalSet::FromNative(previous);
}

// A stop and continue of the process (SIGSTOP or Ctrl-Z and then SIGCONT,
// a debugger, a frozen cgroup) makes Linux end a signal wait with EINTR even
// when no handler ran, and so does a signal with a handler. Neither is a
// request to the waiting thread, so the waits go on.
int LinuxSystem::WaitSignal(const SignalSet& set, SignalInfo& info) {
  CancellationPoint cancellation_point;
  Check();
  // The signals in the set should be blocked in the threads of the process before the wait;
  // otherwise one may run its handler or default action instead of being returned here.
  sigset_t native = set.ToNative();
  for (;;) {
    int number = sigwaitinfo(&native, &info.native());
    if (number > 0) return number;
    if (number < 0 && errno == EINTR) continue;
    // A return of 0 does not set errno, so EINVAL is reported in its place.
    Fail(number < 0 ? errno : EINVAL, "sigwaitinfo(2)");
  }
}

bool LinuxSystem::WaitSignal(const SignalSet& set, const TimeSpec& timeout, SignalInfo& info) {
  CancellationPoint cancellation_point;
  Check();
  sigset_t native = set.ToNative();
  // After an EINTR only the rest of the time-out is waited.
  const TimeSpec deadline = LinuxSystem::GetTime(ClockId::kMonotonic) + timeout;
  TimeSpec left = timeout;
  for (;;) {
    timespec native_timeout = left.ToNative();
    // The signal number is not returned; the caller finds it in `info`.
    if (sigtimedwait(&native, &info.native(), &native_timeout) > 0) return true;
    if (errno == EAGAIN) return false;
    if (errno != EINTR) Fail(errno, "sigtimedwait(2)");
    const TimeSpec now = LinuxSystem::GetTime(ClockId::kMonotonic);
    // The time ran out while the interruption was handled, so this counts as a time-out. Testing
    // it first also keeps the subtraction below from giving a negative time.
    if (now >= deadline) return false;
    // With a time-out of 5 s and an interruption after 2 s, the next round waits 3 s. Passing the
    // full time-out again would let repeated interruptions stretch the wait without end.
    left = deadline - now;
  }
}

size_t LinuxSystem::GetThreadNameLengthMax() { return 15; }

void LinuxSystem::InitMutex(pthread_mutex_t* mutex, const pthread_mutexattr_t* attribute) {
  CancellationPoint cancellation_point;
  Check();
  // A null attribute gives a mutex of the default type.
  Expect(pthread_mutex_init(TestArgument(mutex), attribute), "pthread_mutex_init(3)");
}

// Used where throwing is not possible, so a failure is only logged. The mutex must be unlocked and
// no longer in use by another thread.
void LinuxSystem::DestroyMutex(pthread_mutex_t* mutex) noexcept {
  int error_number = pthread_mutex_destroy(mutex);
  if (error_number != 0) {
    WriteLog(LogLevel::kErr, "pthrad_mutex_destroy(3) failed: errno=%d", error_number);
  }
}

void LinuxSystem::LockMutex(pthread_mutex_t* mutex) {
  CancellationPoint cancellation_point;
  Check();
  // A robust mutex whose owner died yields EOWNERDEAD although the caller now holds it. That error
  // goes to Fail like others, and the state is then repaired with MakeMutexConsistent before the
  // unlock.
  Expect(pthread_mutex_lock(mutex), "pthread_mutex_lock(3)");
}

bool LinuxSystem::LockMutex(pthread_mutex_t* mutex, const TimeSpec& deadline) {
  CancellationPoint cancellation_point;
  Check();
  timespec native = deadline.ToNative();
  int error_number = pthread_mutex_timedlock(mutex, &native);
  // The mutex was not acquired, so the caller must not unlock it. The deadline is an absolute time
  // on the realtime clock.
  if (error_number == ETIMEDOUT) return false;
  Expect(error_number, "pthread_mutex_timedlock(3)");
  return true;
}

bool LinuxSystem::TryLockMutex(pthread_mutex_t* mutex) {
  CancellationPoint cancellation_point;
  Check();
  int error_number = pthread_mutex_trylock(mutex);
  // Someone holds the mutex, possibly the calling thread itself if the mutex is not recursive.
  if (error_number == EBUSY) return false;
  Expect(error_number, "pthread_mutex_trylock(3)");
  return true;
}

// Leaves out the CancellationPoint and Check(), so nothing runs ahead of the unlock that could
// keep the mutex held.
void LinuxSystem::UnlockMutex(pthread_mutex_t* mutex) {
  Expect(pthread_mutex_unlock(mutex), "pthread_mutex_unlock(3)");
}

int LinuxSystem::SetMutexPriorityCeiling(pthread_mutex_t* mutex, int ceiling) {
  CancellationPoint cancellation_point;
  Check();
  int old_ceiling = 0;
  // Works only for a mutex initialised with the priority-protect protocol. The call locks the
  // mutex for the change and can therefore wait.
  Expect(pthread_mutex_setprioceiling(mutex, ceiling, &old_ceiling),
         "pthread_mutex_setprioceiling(3)");
  return old_ceiling;
}

int LinuxSystem::GetMutexPriorityCeiling(const pthread_mutex_t* mutex) {
  CancellationPoint cancellation_point;
  Check();
  int ceiling = 0;
  Expect(pthread_mutex_getprioceiling(mutex, &ceiling), "pthread_mutex_getprioceiling(3)");
  return ceiling;
}

void LinuxSystem::MakeMutexConsistent(pthread_mutex_t* mutex) {
  CancellationPoint cancellation_point;
  Check();
  // Valid only for a robust mutex held after EOWNERDEAD, once the caller has repaired the data it
  // guards. Unlocking without this step makes the mutex permanently unusable (ENOTRECOVERABLE).
  Expect(pthread_mutex_consistent(mutex), "pthread_mutex_consistent(3)");
}

void LinuxSystem::InitConditionVariable(pthread_cond_t* condition,
                                        const pthread_condattr_t* attribute) {
  CancellationPoint cancellation_point;
  Check();
  Expect(pthread_cond_init(TestArgument(condition), attribute), "pthread_cond_init(3)");
}

// No thread may still be waiting on the condition. As with DestroyMutex, a failure goes to the log
// and not to the caller.
void LinuxSystem::DestroyConditionVariable(pthread_cond_t* condition) noexcept {
  int error_number = pthread_cond_destroy(condition);
  if (error_number != 0) {
    WriteLog(LogLevel::kErr, "pthrad_cond_destroy(3) failed: errno=%d", error_number);
  }
}

// Wakes at least one waiting thread. A signal sent while none waits is not remembered, so the
// guarded state must be changed under the mutex for a later waiter to see it.
void LinuxSystem::SignalConditionVariable(pthread_cond_t* condition) noexcept {
  int error_number = pthread_cond_signal(condition);
  if (error_number != 0) {
    WriteLog(LogLevel::kErr, "pthread_cond_signal(3) failed: errno=%d", error_number);
  }
}

// Wakes the threads waiting now; they leave the wait one after another, since each must lock the
// mutex again first.
void LinuxSystem::BroadcastConditionVariable(pthread_cond_t* condition) noexcept {
  int error_number = pthread_cond_broadcast(condition);
  if (error_number != 0) {
    WriteLog(LogLevel::kErr, "pthread_cond_broadcast(3) failed: errno=%d", error_number);
  }
}

void LinuxSystem::WaitConditionVariable(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  CancellationPoint cancellation_point;
  Check();
  // The mutex must be locked by the caller; it is released during the wait and locked again on
  // return. A wait can end without a signal, so callers test their condition in a loop.
  Expect(pthread_cond_wait(condition, mutex), "pthread_cond_wait(3)");
}

bool LinuxSystem::WaitConditionVariable(pthread_cond_t* condition, pthread_mutex_t* mutex,
                                        const TimeSpec& deadline) {
  CancellationPoint cancellation_point;
  Check();
  timespec native = deadline.ToNative();
  int error_number = pthread_cond_timedwait(condition, mutex, &native);
  // The deadline is measured on the clock chosen in the condition's attribute, the realtime clock
  // by default. Because it is absolute, a loop can pass the same value again after a spurious
  // wake-up without waiting longer in total.
  if (error_number == ETIMEDOUT) return false;
  Expect(error_number, "pthread_cond_timedwait(3)");
  return true;
}

}  // namespace tessaro_sensor_agent
