// How often lost messages are logged: a few lines a second, the rest as a
// count a second later.
#include "device_gateway/sinks/loss_log.h"

#include <gtest/gtest.h>

namespace tessaro_sensor_agent {
namespace {

TimeSpec AtMilliseconds(int64_t milliseconds) {
  return TimeSpec{1000, 0} + TimeSpec::FromMilliseconds(milliseconds);
}

TEST(LossLogTest, AFewLinesASecondThenACountOfTheRest) {
  LossLog log;
  size_t unwritten = 99;
  // 1,000 losses in the first second: three lines, the rest counted.
  int lines = 0;
  for (int i = 0; i < 1000; ++i) {
    lines += log.NoteLoss(AtMilliseconds(i), unwritten);
    EXPECT_EQ(0u, unwritten) << i;
  }
  EXPECT_EQ(static_cast<int>(LossLog::kLinesPerInterval), lines);
  EXPECT_TRUE(log.HasUnwritten());
  EXPECT_EQ(0u, log.TakeDue(AtMilliseconds(999)));  // not yet: the second is not over

  // The next second's first loss: the count line first, then its own.
  EXPECT_TRUE(log.NoteLoss(AtMilliseconds(1000), unwritten));
  EXPECT_EQ(997u, unwritten);
  EXPECT_FALSE(log.HasUnwritten());
}

TEST(LossLogTest, ACountThatNoLossFollowsIsTakenWhenDue) {
  LossLog log;
  size_t unwritten = 0;
  for (int i = 0; i < 5; ++i) log.NoteLoss(AtMilliseconds(i), unwritten);
  EXPECT_EQ(0u, log.TakeDue(AtMilliseconds(500)));
  EXPECT_EQ(2u, log.TakeDue(AtMilliseconds(1004)));
  EXPECT_EQ(0u, log.TakeDue(AtMilliseconds(5000)));
  // The count line took a place of its second.
  EXPECT_TRUE(log.NoteLoss(AtMilliseconds(1005), unwritten));
  EXPECT_TRUE(log.NoteLoss(AtMilliseconds(1006), unwritten));
  EXPECT_FALSE(log.NoteLoss(AtMilliseconds(1007), unwritten));
  // A quiet spell: every loss gets its line again.
  EXPECT_TRUE(log.NoteLoss(AtMilliseconds(60000), unwritten));
  EXPECT_EQ(1u, unwritten);
}

}  // namespace
}  // namespace tessaro_sensor_agent
