// Mutexes, condition variables, spin locks and signal sets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>
#include <system_error>
#include <thread>

#include "device_gateway/platform/pthread_condition_variable.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/platform/signal.h"
#include "device_gateway/platform/spin_lock.h"

namespace tessaro_sensor_agent {
namespace {

TEST(PthreadMutex, BusyMutexRefusesTryLockAndTimesOutAtAPassedDeadline) {
  PthreadMutexProcessPrivate mutex;
  mutex.Init();
  mutex.Init();  // a second Init does nothing
  PthreadMutexGuard held(mutex);
  // Both start as true, so a false can come only from the calls in the thread.
  bool try_locked = true;
  bool timed_locked = true;
  // Tried from a second thread, so the result does not depend on how the mutex treats its own
  // holder.
  std::thread([&] {
    try_locked = mutex.TryLock();
    // The deadline is 10 ms in the past, so the call gives up at once. A lock without a deadline
    // would never return, as the holder is waiting in join.
    timed_locked = mutex.Lock(GetDeadline(ClockId::kRealTime, -10));
  }).join();
  EXPECT_FALSE(try_locked);
  EXPECT_FALSE(timed_locked);
}

TEST(PthreadConditionVariable, TimedWaitOnTheChosenClockReturnsFalseAfterTheDeadline) {
  PthreadConditionVariableAttribute attribute;
  // Set before Init reads the attribute. The deadlines below must come from the same clock: a
  // monotonic time compared with the real-time clock would look long past.
  attribute.SetClock(ClockId::kMonotonic);
  PthreadConditionVariableProcessPrivate condition;
  condition.Init(&attribute);
  PthreadMutexProcessPrivate mutex;
  mutex.Init();
  PthreadMutexGuard held(mutex);
  EXPECT_FALSE(condition.Wait(mutex, GetDeadline(ClockId::kMonotonic, 0)));
  EXPECT_FALSE(condition.Wait(mutex, GetDeadline(ClockId::kMonotonic, 20)));
  condition.Signal();  // nobody waits: nothing happens
  condition.Broadcast();
}

TEST(PthreadConditionVariable, WaitWakesOnBroadcast) {
  PthreadConditionVariableProcessPrivate condition;
  condition.Init();
  PthreadMutexProcessPrivate mutex;
  mutex.Init();
  // The notifier may broadcast before the main thread waits, and a broadcast is not remembered;
  // this flag is.
  bool ready = false;  // guarded by mutex
  std::thread notifier([&] {
    PthreadMutexGuard held(mutex);
    ready = true;
    condition.Broadcast();
  });
  {
    PthreadMutexGuard held(mutex);
    // Computed once outside the loop, so wake-ups without ready do not extend the total wait
    // beyond five seconds.
    TimeSpec deadline = GetDeadline(ClockId::kRealTime, 5000);
    while (!ready && condition.Wait(mutex, deadline)) {
    }
    EXPECT_TRUE(ready);
  }
  // Joined after the guard's block has ended, because the notifier needs the mutex to finish.
  notifier.join();
}

TEST(PthreadAttribute, StackSizeIsKept) {
  PthreadAttribute attribute;
  attribute.set_stack_size(32 * 1024);
  EXPECT_EQ(32u * 1024u, attribute.stack_size());
  // One byte is below the system's minimum stack size.
  EXPECT_THROW(attribute.set_stack_size(1), std::system_error);
}

TEST(SpinLock, TryLockFailsWhileHeld) {
  SpinLock lock;
  lock.Lock();
  bool taken = true;
  std::thread([&] { taken = lock.TryLock(); }).join();
  EXPECT_FALSE(taken);
  lock.Unlock();
  // A successful TryLock takes the lock, hence the second Unlock.
  EXPECT_TRUE(lock.TryLock());
  lock.Unlock();
}

TEST(SignalSet, AcceptsStandardAndRealTimeSignalsOnly) {
  SignalSet set;
  // Both ends of the two valid ranges: 1 to 31, and SIGRTMIN to SIGRTMAX as the C library reports
  // them at run time.
  for (int number : {1, 31, SIGRTMIN, SIGRTMAX}) {
    EXPECT_NO_THROW(set.Add(number)) << number;
    EXPECT_TRUE(set.Includes(number)) << number;
  }
  // The numbers from 32 up to SIGRTMIN - 1 belong to neither range; the C library keeps them for
  // its own threads.
  for (int number : {0, 32, SIGRTMIN - 1, SIGRTMAX + 1, 127, -1}) {
    try {
      set.Add(number);
      ADD_FAILURE() << "accepted " << number;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ("signal number is invalid", e.what());
    }
  }
  EXPECT_THROW(SignalNumberToStandardSignal(SIGRTMIN), std::invalid_argument);
  EXPECT_EQ(StandardSignal::kTerm, SignalNumberToStandardSignal(15));
}

TEST(SignalSet, SetOperationsAndNativeConversionAgree) {
  SignalSet stop(StandardSignal::kTerm);
  // Add returns the set, so calls can be chained. Here stop holds TERM, INT and SIGRTMIN, and
  // other holds INT and HUP: their intersection is INT, and their symmetric difference is TERM,
  // HUP and SIGRTMIN.
  stop.Add(StandardSignal::kInt).Add(SIGRTMIN);
  SignalSet other(StandardSignal::kInt);
  other.Add(StandardSignal::kHup);

  // The operators change their left side, so each works on a copy and stop stays whole for the
  // conversion below.
  SignalSet both = stop;
  both &= other;
  EXPECT_EQ(SignalSet(StandardSignal::kInt), both);
  SignalSet either = stop;
  either |= other;
  EXPECT_TRUE(either.Includes(StandardSignal::kHup) && either.Includes(SIGRTMIN));
  SignalSet one = stop;
  one ^= other;
  EXPECT_FALSE(one.Includes(StandardSignal::kInt));
  EXPECT_TRUE(one.Includes(StandardSignal::kHup) && one.Includes(StandardSignal::kTerm));

  EXPECT_EQ(stop, SignalSet::FromNative(stop.ToNative()));
  SignalSet all;
  all.Fill();
  sigset_t native = all.ToNative();
  EXPECT_EQ(1, sigismember(&native, SIGRTMAX));
  // A filled set includes SIGKILL, although the system never lets it be blocked.
  EXPECT_EQ(1, sigismember(&native, SIGKILL));
  stop.Remove(StandardSignal::kTerm);
  EXPECT_FALSE(stop.Includes(StandardSignal::kTerm));
  stop.Clear();
  EXPECT_EQ(SignalSet(), stop);
}

}  // namespace
}  // namespace tessaro_sensor_agent
