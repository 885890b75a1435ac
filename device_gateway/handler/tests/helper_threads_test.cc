// The handler's helper threads and the reboot request loop, on a fake clock
// that moves only when the test moves it: the watchdog's rounds and
// deadline, the reboot requests (recorded, never sent), and the interrupt
// line that the interrupt thread raises.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database_service.pb.h"
#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/gateway_protocol/gateway_tty_io_port.h"
#include "device_gateway/handler/gateway_tty_io_port_interrupt_thread.h"
#include "device_gateway/handler/gateway_watchdog_timer_thread.h"
#include "device_gateway/platform/pthread_attribute.h"
#include "device_gateway/platform/scoped_system.h"
#include "device_gateway/process/reboot_request.h"
#include "device_gateway/testing/handler_test_support.h"
#include "device_gateway/testing/manual_clock_system.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::pair<pid_t, int> kRebootRequest{1, 15};

// Moves the clock by one watchdog round and waits until the watchdog has
// written `line` (for the `nth` time) and sleeps again.
void Round(ManualClockSystem& fake, LogWatch& log, const std::string& line, size_t nth) {
  fake.Advance(GatewayWatchdogTimerThread::kRoundSeconds);
  ASSERT_TRUE(log.WaitFor(line, nth)) << line;
}

TEST(WatchdogTest, IsReadyEveryMinuteUntilTheFirstTimeRequestAndNeverExpiresUnfed) {
  ScopedFakeSystem<ManualClockSystem> fake;
  LogWatch log;
  GatewayWatchdogTimerThread watchdog;
  watchdog.Start(nullptr);
  ASSERT_TRUE(log.WaitFor("DEBUG: wdt-th: Start"));
  for (size_t round = 1; round <= 3; ++round) {
    ASSERT_TRUE(fake->WaitForSleep(60));
    Round(*fake, log, "INFO: watchdog timer is ready", round);
  }
  EXPECT_THAT(fake->kills(), IsEmpty());
  EXPECT_EQ(-1, watchdog.deadline().seconds);
}

TEST(WatchdogTest, AnHourWithoutTimeRequestLeadsToRebootRequestsEveryTenMinutes) {
  ScopedFakeSystem<ManualClockSystem> fake;
  LogWatch log;
  {
    GatewayWatchdogTimerThread watchdog;
    watchdog.Start(nullptr);
    ASSERT_TRUE(fake->WaitForSleep(60));
    watchdog.Feed();  // the parent device asks for the time
    EXPECT_EQ(ManualClockSystem::kStart + 3600, watchdog.deadline().seconds);
    for (long remaining = 3540; remaining >= 0; remaining -= 60) {
      Round(*fake, log,
            "INFO: watchdog timer has not expired(remaining " + std::to_string(remaining) + " sec)",
            1);
      ASSERT_TRUE(fake->WaitForSleep(60));
    }
    EXPECT_THAT(fake->kills(), IsEmpty());
    Round(*fake, log, "CRIT: watchdog timer has expired", 1);
    ASSERT_TRUE(fake->WaitForKills(1));
    ASSERT_TRUE(fake->WaitForSleep(600));
    fake->Advance(600);
    ASSERT_TRUE(fake->WaitForKills(2));
    EXPECT_THAT(fake->kills(), ElementsAre(kRebootRequest, kRebootRequest));
    EXPECT_EQ(2u, log.Count("NOTICE: try to request to reboot system"));
    ASSERT_TRUE(fake->WaitForSleep(600));
  }  // cancelled in its sleep
  EXPECT_TRUE(
      log.WaitFor("INFO: wdt-th: canceled: virtual void "
                  "tessaro_sensor_agent::GatewayWatchdogTimerThread::DoExecute()"));
}

TEST(WatchdogTest, EveryTimeRequestPushesTheDeadlineForward) {
  ScopedFakeSystem<ManualClockSystem> fake;
  LogWatch log;
  GatewayWatchdogTimerThread watchdog;
  watchdog.Start(nullptr);
  ASSERT_TRUE(fake->WaitForSleep(60));
  watchdog.Feed();
  Round(*fake, log, "INFO: watchdog timer has not expired(remaining 3540 sec)", 1);
  ASSERT_TRUE(fake->WaitForSleep(60));
  watchdog.Feed();
  Round(*fake, log, "INFO: watchdog timer has not expired(remaining 3540 sec)", 2);
}

// Sanitizer builds need far more stack (red zones, ThreadSanitizer's own
// frames), and ThreadSanitizer refuses a thread on a 32 KiB stack outright.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The watchdog runs on a 32 KiB stack: its whole life, up to the reboot
// requests and its cancellation, must fit with room to spare. The stack is
// painted beforehand; what is no longer paint was used.
TEST(WatchdogTest, ItsWholeLifeFitsInItsStack) {
  constexpr size_t kSize = GatewayWatchdogTimerThread::kStackSize;
  constexpr unsigned char kPaint = 0xA5;
  void* memory = nullptr;
  ASSERT_EQ(0, posix_memalign(&memory, 4096, kSize));
  std::unique_ptr<void, decltype(&free)> stack(memory, &free);
  memset(memory, kPaint, kSize);
  PthreadAttribute attribute;
  ASSERT_EQ(0, pthread_attr_setstack(attribute.native(), memory, kSize));
  {
    ScopedFakeSystem<ManualClockSystem> fake;
    LogWatch log;
    GatewayWatchdogTimerThread watchdog;
    watchdog.Start(&attribute);
    ASSERT_TRUE(fake->WaitForSleep(60));
    Round(*fake, log, "INFO: watchdog timer is ready", 1);
    ASSERT_TRUE(fake->WaitForSleep(60));
    watchdog.Feed();
    fake->Advance(3660);  // past the deadline
    ASSERT_TRUE(fake->WaitForKills(1));
    ASSERT_TRUE(fake->WaitForSleep(600));
    watchdog.Stop();
    ASSERT_TRUE(
        log.WaitFor("INFO: wdt-th: canceled: virtual void "
                    "tessaro_sensor_agent::GatewayWatchdogTimerThread::DoExecute()"));
  }
  const auto* bytes = static_cast<const unsigned char*>(memory);
  size_t untouched = 0;
  while (untouched < kSize && bytes[untouched] == kPaint) ++untouched;
  const size_t used = kSize - untouched;
  RecordProperty("stack_bytes_used", static_cast<int>(used));
  std::printf("watchdog thread: %zu of %zu stack bytes used\n", used, kSize);
  EXPECT_LT(used, kSize / 2);
}
#endif

// Runs the reboot request loop as a thread of its own.
class RebootRequester final : public HelperThread {
 public:
  ~RebootRequester() override { StopQuietly(); }

 protected:
  void DoExecute() override {
    RunHelperBody(this, "reboot", [] { RequestSystemRebootForever(); });
  }
};

TEST(RebootRequestTest, AFailedRequestIsRetriedAfterOneSecond) {
  ScopedFakeSystem<ManualClockSystem> fake;
  LogWatch log;
  fake->FailNextKills(2);
  RebootRequester requester;
  requester.Start(nullptr);
  for (size_t failure = 1; failure <= 2; ++failure) {
    ASSERT_TRUE(log.WaitFor(
        "CRIT: failed to request to reboot system: kill(2): Operation not permitted", failure));
    ASSERT_TRUE(fake->WaitForSleep(1));
    fake->Advance(1);
  }
  ASSERT_TRUE(fake->WaitForKills(1));
  ASSERT_TRUE(fake->WaitForSleep(600));
  EXPECT_EQ(3u, log.Count("NOTICE: try to request to reboot system"));
  EXPECT_EQ(2u, log.Count("CRIT: failed to request to reboot system: kill(2): Operation not "
                          "permitted"));
  EXPECT_THAT(fake->sleeps(), ElementsAre(1, 1, 600));
}

// A port whose interrupt line is a list of SetInterrupt calls.
class RecordingPort final : public gateway_protocol::GatewayTtyIOPort {
 public:
  void SetInterrupt(bool raise) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(raise);
  }
  std::vector<bool> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;  // guards calls_
  std::vector<bool> calls_;
};

class InterruptThreadTest : public ::testing::Test {
 protected:
  InterruptThreadTest() {
    children.SetDefaultConfig(16);
    thread.Start(nullptr);
  }

  void PushPendingConfig(unsigned char child_number) {
    tessaro_sensor_grpc_service::ChildDeviceConfig config;
    config.set_child_number(child_number);
    children.PushPendingConfig(config);
  }

  // One second passes while the thread waits for a request.
  void OneSecond(size_t nth_time_out) {
    ASSERT_TRUE(fake->WaitForTimedWaits(1));
    fake->Advance(1);
    ASSERT_TRUE(log.WaitFor("DEBUG: no request", nth_time_out));
  }

  ScopedFakeSystem<ManualClockSystem> fake;
  LogWatch log;
  ChildDeviceSet children;
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
  GatewayTtyIOPortInterruptThread thread{&children, port};
};

TEST_F(InterruptThreadTest, APendingConfigRaisesTheLineASecondAfterTheHandlerIsIdle) {
  OneSecond(1);  // nothing pending
  PushPendingConfig(7);
  OneSecond(2);
  ASSERT_TRUE(log.WaitFor("DEBUG: a child device configuration is pending"));
  EXPECT_TRUE(thread.busy());  // until the initialisation sequence has ended
  EXPECT_THAT(port->calls(), IsEmpty());

  thread.MarkIdle();
  ASSERT_TRUE(log.WaitFor("DEBUG: interrupt for child device configuration"));
  EXPECT_THAT(port->calls(), ElementsAre(true));
  EXPECT_EQ(GatewayTtyIOPortInterruptThread::LineState::kRaised, thread.line_state());

  // The next message lowers the line; a second after it the line is up again.
  thread.MarkBusy();
  EXPECT_THAT(port->calls(), ElementsAre(true, false));
  EXPECT_EQ(GatewayTtyIOPortInterruptThread::LineState::kLowered, thread.line_state());
  thread.MarkIdle();
  OneSecond(3);
  ASSERT_TRUE(log.WaitFor("DEBUG: interrupt for child device configuration", 2));
  EXPECT_THAT(port->calls(), ElementsAre(true, false, true));

  // Fetched: nothing more to announce.
  children.RemovePendingConfig(7, children.GetChildDeviceConfigReplyPayload(7).config_id);
  thread.MarkBusy();
  thread.MarkIdle();
  OneSecond(4);
  OneSecond(5);
  EXPECT_THAT(port->calls(), ElementsAre(true, false, true, false));
}

TEST_F(InterruptThreadTest, AShutdownAnnouncementRaisesTheLineAtOnceWhenIdle) {
  thread.RequestInterrupt();  // while busy: held back
  ASSERT_TRUE(fake->WaitForTimedWaits(0));
  EXPECT_THAT(port->calls(), IsEmpty());
  thread.MarkIdle();
  ASSERT_TRUE(log.WaitFor("DEBUG: interrupt"));
  EXPECT_THAT(port->calls(), ElementsAre(true));
  EXPECT_EQ(0u, log.Count("DEBUG: no request"));  // no second had to pass
}

TEST_F(InterruptThreadTest, StoppingCancelsTheThreadInItsWait) {
  ASSERT_TRUE(fake->WaitForTimedWaits(1));
  thread.Stop();
  thread.Stop();  // once is enough
  EXPECT_TRUE(
      log.WaitFor("INFO: intr-th: canceled: virtual void "
                  "tessaro_sensor_agent::GatewayTtyIOPortInterruptThread::DoExecute()"));
}

}  // namespace
}  // namespace tessaro_sensor_agent
