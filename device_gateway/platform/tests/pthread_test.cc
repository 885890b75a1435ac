/*
 * Runs a thread through its whole life with a small subclass whose body is a lambda: created,
 * forked, ended by return, cancellation, interruption or exit, and then joined. The tests read the
 * final state after the join and compare it with the way the body ended. Plain captured locals
 * written by the new thread are read back only after the join, which orders the accesses; values
 * watched while the thread still runs are atomic. Signal handlers belong to the whole process, so
 * a signal is handled or blocked before it is sent, and replaced handlers are put back.
 */
#include "device_gateway/platform/pthread.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/file.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/platform/tests/log_capture.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// A thread whose body is a function.
class FunctionThread : public BasicPthread {
 public:
  // Lambdas passed here capture test locals by reference, so those locals have to outlive the
  // running thread; each test joins before they go out of scope.
  explicit FunctionThread(std::function<void()> body) : body_(std::move(body)) {}
  using Pthread::DoExit;

 protected:
  // Runs in the new thread. An exception that leaves the body passes through here to the base
  // class, which turns Interrupted into the state kInterrupted.
  void DoExecute() override { body_(); }

 private:
  std::function<void()> body_;
};

// Joins with a deadline so that a broken thread fails the test, not the run.
void JoinWithin(Pthread& thread, long long milliseconds) {
  // The deadline is an absolute time, now plus the given milliseconds. A failed ASSERT returns
  // from this helper only, so the caller's checks after it still run.
  ASSERT_TRUE(thread.Join(GetDeadline(ClockId::kRealTime, milliseconds))) << "thread did not end";
}

TEST(Pthread, NormalRunEndsFinishedAndCannotBeForkedAgain) {
  FunctionThread thread([] {});
  EXPECT_EQ(PthreadState::kCreated, thread.GetState());
  thread.Cancel();  // not started: nothing happens
  EXPECT_EQ(PthreadState::kCreated, thread.GetState());
  thread.Fork();
  JoinWithin(thread, 5000);
  EXPECT_EQ(PthreadState::kFinished, thread.GetState());
  thread.Cancel();  // finished: nothing happens
  EXPECT_EQ(PthreadState::kFinished, thread.GetState());
  try {
    thread.Fork();
    FAIL() << "forked twice";
  } catch (const std::logic_error& e) {
    // Only the end is compared, because the message starts with the location that threw.
    EXPECT_THAT(e.what(), EndsWith(": thread has been already forked"));
  }
}

TEST(Pthread, CancelUnwindsABlockedThreadToCancelled) {
  std::atomic<bool> unwound{false};
  FunctionThread thread([&] {
    // Only the destructor sets the flag, so a true value proves that cancellation unwound the
    // stack and ran destructors instead of dropping the thread.
    struct Sentinel {
      std::atomic<bool>& flag;
      ~Sentinel() { flag = true; }
    } sentinel{unwound};
    // Were the request lost, the sleep would run to its end and the state would not be kCancelled.
    GetSystem().Sleep(100);  // a cancellation point
  });
  thread.Fork();
  thread.Cancel();  // right after Fork: must not be lost
  JoinWithin(thread, 5000);
  EXPECT_EQ(PthreadState::kCancelled, thread.GetState());
  EXPECT_TRUE(unwound);
}

TEST(Pthread, InterruptedBodyEndsInterruptedWithoutDisturbingTheProcess) {
  // No signal is involved: the exception alone decides the final state.
  FunctionThread thread([] { throw Interrupted(); });
  thread.Fork();
  JoinWithin(thread, 5000);
  EXPECT_EQ(PthreadState::kInterrupted, thread.GetState());
}

TEST(Pthread, DoExitEndsFinished) {
  FunctionThread* self = nullptr;
  FunctionThread thread([&] { self->DoExit(); });
  // The lambda holds a reference to this pointer, which is null until here, so it must be set
  // before Fork starts the body.
  self = &thread;
  thread.Fork();
  JoinWithin(thread, 5000);
  EXPECT_EQ(PthreadState::kFinished, thread.GetState());
}

// Does nothing, but has to be installed: the default action of SIGUSR1 would end the whole test
// process.
void IgnoreSignal(int) {}

// A real EINTR: a signal with a handler (no SA_RESTART) breaks a blocking
// read. The thread is then marked, and its next operation throws at once.
TEST(Pthread, EintrMarksTheThreadInterruptedForEveryLaterOperation) {
  // Zeroed fields leave sa_flags at 0, hence without SA_RESTART, and the mask empty.
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = IgnoreSignal;
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  File reader(fds[0]);
  // The write end stays open and unused, so the read finds neither data nor end of file and can
  // only be ended by the signal.
  File writer(fds[1]);

  std::atomic<bool> later_open_interrupted{false};
  FunctionThread thread([&] {
    char byte;
    try {
      reader.Read(&byte, 1);  // blocks until the signal arrives
    } catch (const Interrupted&) {
      // Asked inside the body because the mark belongs to the calling thread.
      EXPECT_TRUE(Runtime::IsInterrupted());
      try {
        File other;
        // Opening /dev/null for reading normally succeeds, so an Interrupted here comes from the
        // mark and not from the file.
        other.Open("/dev/null", OpenMode(OpenFlag::Read));
      } catch (const Interrupted&) {
        later_open_interrupted = true;
      }
      // Rethrown so that it leaves the body; swallowed here, the thread would end as kFinished.
      throw;
    }
  });
  thread.Fork();
  // The signal may come before the read blocks; send until the thread ends.
  for (int attempt = 0; attempt < 500 && !thread.TryJoin(); ++attempt) {
    thread.Kill(SIGUSR1);
    // 500 attempts 10 ms apart give the thread about five seconds to end.
    usleep(10000);
  }
  // Put back only after the sending loop, since a later SIGUSR1 would otherwise meet the previous
  // action.
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(PthreadState::kInterrupted, thread.GetState());
  EXPECT_TRUE(later_open_interrupted);
  EXPECT_FALSE(Runtime::IsInterrupted());  // the mark stays with that thread
}

TEST(Pthread, TimedJoinAndTryJoinReportARunningThread) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  File reader(fds[0]);
  File writer(fds[1]);
  FunctionThread thread([&] {
    char byte;
    reader.Read(&byte, 1);
  });
  thread.Fork();
  // A deadline one second in the past makes the join report at once. The thread is still blocked
  // on the empty pipe, and a failed join leaves it joinable for the calls below.
  EXPECT_FALSE(thread.Join(GetDeadline(ClockId::kRealTime, -1000)));
  EXPECT_FALSE(thread.TryJoin());
  // One byte releases the read, so the body returns and the last join can succeed.
  writer.WriteBlock("x", 1);
  JoinWithin(thread, 5000);
}

TEST(Pthread, ExportNameCutsToFifteenCharacters) {
  std::atomic<bool> exported{false};
  FunctionThread thread([&] {
    Pthread& self = Pthread::GetCurrentThread();
    self.ExportName();
    // Linux keeps at most 15 characters of a thread name plus the terminator. Reading the name
    // back replaces the 20 characters set below with the 15 that were kept, which is what name()
    // shows after the join.
    self.ImportName();
    exported = true;
  });
  thread.set_name("abcdefghijklmnopqrst");
  thread.Fork();
  JoinWithin(thread, 5000);
  EXPECT_TRUE(exported);
  EXPECT_EQ("abcdefghijklmno", thread.name());

  FunctionThread unnamed([] {});
  // A thread that was given no name has nothing to export and is refused, even before it is
  // forked.
  EXPECT_THROW(unnamed.ExportName(), std::invalid_argument);
}

TEST(Pthread, RegistryKnowsTheMainThreadAndEachPthread) {
  // The main thread is registered only when no runtime exists yet, so the test also works after
  // something else has created it.
  if (Runtime::Singleton() == nullptr) Pthread::CreateMainThread();
  Pthread& main_thread = Pthread::GetMainThread();
  EXPECT_TRUE(main_thread.EqualsTo(main_thread));
  EXPECT_EQ(PthreadState::kRunning, main_thread.GetState());
  try {
    main_thread.Detach();
    FAIL() << "detached the main thread";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ("main thread is not detachable", e.what());
  }
  EXPECT_THROW(main_thread.Join(), std::logic_error);

  std::string missing;
  // A std::thread is not started through Pthread and so has no entry to find. The exception is
  // caught inside it, as one that escapes a std::thread ends the process; the text is read after
  // the join.
  std::thread([&] {
    try {
      Pthread::GetCurrentThread();
    } catch (const std::logic_error& e) {
      missing = e.what();
    }
  }).join();
  EXPECT_THAT(missing, EndsWith(": current thread missing"));

  Pthread* seen = nullptr;
  FunctionThread thread([&] { seen = &Pthread::GetCurrentThread(); });
  thread.Fork();
  JoinWithin(thread, 5000);
  EXPECT_EQ(&thread, seen);
  EXPECT_FALSE(thread.EqualsTo(main_thread));
}

TEST(Pthread, NamedThreadPutsItsNameBeforeEachMessage) {
  LogCapture capture;
  FunctionThread thread([] {
    Pthread& self = Pthread::GetCurrentThread();
    WriteLog(&self, LogLevel::kErr, "value=%d", 7);
    // The exception overload logs "interrupted" and then the location; the word differs from
    // what(), which is "interrupted by signal".
    WriteLog(&self, LogLevel::kInfo, Interrupted(), "void Run()");
  });
  thread.set_name("thread-1");
  thread.Fork();
  JoinWithin(thread, 5000);
  FunctionThread unnamed([] {});
  WriteLog(&unnamed, LogLevel::kErr, "plain");
  // The cast types the null as a thread pointer. Without a thread, as without a name, the message
  // gets no prefix.
  WriteLog(static_cast<const Pthread*>(nullptr), LogLevel::kErr, "no thread");
  EXPECT_THAT(
      capture.TakeMessages(),
      ElementsAre("thread-1: value=7", "thread-1: interrupted: void Run()", "plain", "no thread"));
}

TEST(Pthread, SignalWaitTakesAPendingSignalAndTimesOutWithout) {
  std::atomic<int> taken{0};
  std::atomic<bool> timed_out{false};
  FunctionThread thread([&] {
    Pthread& self = Pthread::GetCurrentThread();
    SignalSet set(StandardSignal::kUsr2);
    // Blocking comes first: the signal then stays pending for Wait, while an unblocked SIGUSR2
    // would end the process by default.
    self.SetSignalMask(SignalMaskHow::kBlock, set);
    self.Kill(StandardSignal::kUsr2);
    SignalInfo info;
    if (self.Wait(set, TimeSpec{5, 0}, info)) taken = info.signal_number();
    // The first wait consumed the only signal, so this one runs out after 1 ms.
    timed_out = !self.Wait(set, TimeSpec{0, 1000000}, info);
    // Returns the mask from before the call, which still has the signal blocked.
    SignalSet previous = self.SetSignalMask(SignalMaskHow::kUnblock, set);
    EXPECT_TRUE(previous.Includes(StandardSignal::kUsr2));
  });
  thread.Fork();
  JoinWithin(thread, 10000);
  EXPECT_EQ(SIGUSR2, taken);
  EXPECT_TRUE(timed_out);
}

// A signal with a handler ends sigwaitinfo(2) and sigtimedwait(2) with EINTR,
// as a stop and continue of the process does: neither ends a signal wait.
TEST(Pthread, SignalWaitsGoOnAfterAnInterruption) {
  struct sigaction handler {};
  handler.sa_handler = [](int) {};
  struct sigaction previous_handler {};
  ASSERT_EQ(0, sigaction(SIGUSR1, &handler, &previous_handler));
  // Raised just before each wait, so the main thread knows which wait is next and does not send
  // its signals too early.
  std::atomic<int> waits_begun{0};
  std::atomic<int> untimed{0};
  std::atomic<int> timed{0};
  FunctionThread thread([&] {
    Pthread& self = Pthread::GetCurrentThread();
    SignalSet set(StandardSignal::kUsr2);
    // SIGUSR2 is blocked and stays pending even if it comes before the wait; SIGUSR1 stays
    // unblocked, so its handler runs and interrupts the wait.
    self.SetSignalMask(SignalMaskHow::kBlock, set);
    SignalInfo info;
    ++waits_begun;
    // Without a timeout Wait returns the signal number itself; the timed form returns whether a
    // signal came and leaves the number in info.
    untimed = self.Wait(set, info);
    ++waits_begun;
    if (self.Wait(set, TimeSpec{10, 0}, info)) timed = info.signal_number();
  });
  thread.Fork();
  // A thread that ended already (the fault) makes pthread_kill(3) fail.
  auto send = [&thread](int signal) {
    try {
      thread.Kill(signal);
    } catch (const std::exception&) {
    }
  };
  // Round 1 serves the untimed wait and round 2 the timed one. Each gets five SIGUSR1, which must
  // not end it, and then the SIGUSR2 that does.
  for (int wait = 1; wait <= 2; ++wait) {
    for (int tries = 0; waits_begun < wait && tries < 500; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Some of these land while the thread waits.
    for (int interruption = 0; interruption < 5; ++interruption) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      send(SIGUSR1);
    }
    send(SIGUSR2);
  }
  JoinWithin(thread, 10000);
  sigaction(SIGUSR1, &previous_handler, nullptr);
  EXPECT_EQ(PthreadState::kFinished, thread.GetState());
  EXPECT_EQ(SIGUSR2, untimed);
  EXPECT_EQ(SIGUSR2, timed);
}

}  // namespace
}  // namespace tessaro_sensor_agent
