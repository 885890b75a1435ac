/*
 * Checks the order in which Scheduler runs callbacks, and how it drops them. The tests pass due
 * times and the current time as plain numbers, so nothing waits on a clock; the callbacks append
 * letters or count, which shows what ran.
 */
#include "parent_device_sim/scheduler.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

TEST(SchedulerTest, EventsRunByDueTimeThenBySchedulingOrderEvenWhenLate) {
  Scheduler scheduler;
  std::string order;
  scheduler.At(30, [&] { order += "c"; });
  scheduler.At(10, [&] { order += "a"; });
  scheduler.At(30, [&] { order += "d"; });
  scheduler.At(20, [&] { order += "b"; });
  scheduler.At(99, [&] { order += "x"; });
  scheduler.RunDue(50);
  EXPECT_EQ(order, "abcd");
  int64_t due = 0;
  ASSERT_TRUE(scheduler.NextDue(due));
  EXPECT_EQ(due, 99);
}

TEST(SchedulerTest, AnEventScheduledForThePastRunsInTheSameCall) {
  Scheduler scheduler;
  std::string order;
  scheduler.At(10, [&] {
    order += "a";
    // Added while RunDue(20) is running. It is due at 15, so it runs in that call, after b at 12.
    scheduler.At(15, [&] { order += "c"; });
  });
  scheduler.At(12, [&] { order += "b"; });
  scheduler.RunDue(20);
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(scheduler.size(), 0u);
}

TEST(SchedulerTest, CancelledEventsDoNotRunAndClearCancelsAll) {
  Scheduler scheduler;
  int runs = 0;
  const Scheduler::TimerId cancelled = scheduler.At(5, [&] { ++runs; });
  scheduler.At(6, [&] { ++runs; });
  scheduler.Cancel(cancelled);
  scheduler.Cancel(cancelled);  // twice is harmless
  scheduler.RunDue(10);
  EXPECT_EQ(runs, 1);
  scheduler.At(20, [&] { ++runs; });
  scheduler.Clear();
  scheduler.RunDue(100);
  EXPECT_EQ(runs, 1);
  int64_t due = 0;
  // Clear emptied the queue, so no due time is left.
  EXPECT_FALSE(scheduler.NextDue(due));
}

}  // namespace
}  // namespace tessaro_sensor_agent::parent_device_sim
