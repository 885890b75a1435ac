// The test seam: a fake System installed for a scope takes the clock, the
// sleeps, the process signals and the modem lines away from Linux.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "device_gateway/platform/file.h"
#include "device_gateway/platform/linux_system.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/scoped_system.h"
#include "device_gateway/platform/tests/fake_clock_system.h"

namespace tessaro_sensor_agent {
namespace {

TEST(ScopedFakeSystem, SleepsAdvanceTheFakeClockWithoutWaiting) {
  ScopedFakeSystem<FakeClockSystem> fake;
  TimeSpec start = GetCurrentTime(ClockId::kMonotonic);
  GetSystem().Sleep(3600);
  GetSystem().SleepMilliseconds(500);
  // The two relative sleeps add up on the fake clock: 3600 s + 500 ms = 3600500 ms, while hardly
  // any real time passes.
  EXPECT_EQ(3600500, (GetCurrentTime(ClockId::kMonotonic) - start).ToMilliseconds());
  // An absolute sleep ends at its deadline.
  GetSystem().Sleep(ClockId::kMonotonic, true, GetDeadline(ClockId::kMonotonic, 30000));
  // The deadline was taken from the fake time, so the jump is exactly 30000 ms: 3600500 + 30000 =
  // 3630500.
  EXPECT_EQ(3630500, (fake->Now() - start).ToMilliseconds());
  EXPECT_EQ(3, fake->sleeps());
}

TEST(ScopedFakeSystem, ProcessSignalsAreRecordedNotSent) {
  ScopedFakeSystem<FakeClockSystem> fake;
  // This helper overload ends in the virtual KillProcess(pid_t, int), which the fake overrides.
  // Process 1 is the init process, so the signal must not reach Linux.
  GetSystem().KillProcess(1, StandardSignal::kTerm);
  ASSERT_EQ(1u, fake->kills().size());
  EXPECT_EQ(1, fake->kills()[0].first);
  EXPECT_EQ(SIGTERM, fake->kills()[0].second);
}

TEST(ScopedFakeSystem, ModemControlRequestsReachTheFakeLines) {
  ScopedFakeSystem<FakeClockSystem> fake;
  File port;  // any open descriptor: the fake answers the request itself
  port.Open("/dev/null", OpenMode(OpenFlag::Read));
  ModemControlRequest raise(ModemControlRequest::Operation::kSetBits, TIOCM_RTS | TIOCM_CTS);
  port.Request(raise);
  ModemControlRequest lower(ModemControlRequest::Operation::kClearBits, TIOCM_CTS);
  port.Request(lower);
  ModemControlRequest get = ModemControlRequest::Get();
  port.Request(get);
  // Setting RTS and CTS and then clearing CTS leaves RTS alone, both in the answer and in the
  // fake's own state.
  EXPECT_EQ(TIOCM_RTS, get.bits());
  EXPECT_EQ(TIOCM_RTS, fake->modem_lines());
}

TEST(ScopedFakeSystem, RestoresThePreviousSystemAtScopeEnd) {
  System* before = &GetSystem();
  {
    ScopedFakeSystem<FakeClockSystem> fake;
    EXPECT_EQ(&fake.get(), &GetSystem());
    EXPECT_NE(nullptr, Runtime::Singleton());
  }
  // FakeClockSystem derives from LinuxSystem, so this cast would also succeed on the fake. The
  // next check is what shows that the fake is gone.
  EXPECT_NE(nullptr, dynamic_cast<LinuxSystem*>(&GetSystem()));
  EXPECT_EQ(nullptr, dynamic_cast<FakeClockSystem*>(&GetSystem()));
  // Addresses are compared only when no Runtime is left after the scope; otherwise the two type
  // checks have to do.
  if (Runtime::Singleton() == nullptr) {
    EXPECT_EQ(before, &GetSystem());
  }
}

TEST(GetDeadline, AddsMillisecondsAndCarriesIntoSeconds) {
  ScopedFakeSystem<FakeClockSystem> fake;
  // Worked carry: 600000000 ns + 500 ms = 1100000000 ns, so 2 s + 1 s + 1 s carried gives {4,
  // 100000000}.
  struct Case {
    TimeSpec now;
    long long milliseconds;
    TimeSpec deadline;
  } cases[] = {
      {{5, 900000000}, 30000, {35, 900000000}},
      {{2, 600000000}, 1500, {4, 100000000}},
      {{0, 999999999}, 1, {1, 999999}},
      {{7, 0}, 0, {7, 0}},
  };
  for (const Case& c : cases) {
    // SetNow may move the clock backwards, as from 5 s to 2 s here; an absolute Sleep could not.
    fake->SetNow(c.now);
    EXPECT_EQ(c.deadline, GetDeadline(ClockId::kMonotonic, c.milliseconds))
        << c.now.seconds << "." << c.now.nanoseconds << " + " << c.milliseconds;
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
