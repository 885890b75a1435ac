// How often the failures of one sink are logged: the first one, then one a
// minute with the count, and the length of the run once calls go through.
#include "device_gateway/sinks/sink_failure_log.h"

#include <gtest/gtest.h>

namespace tessaro_sensor_agent {
namespace {

TimeSpec At(int64_t seconds) { return TimeSpec{1000 + seconds, 0}; }

TEST(SinkFailureLogTest, TheFirstFailureThenOneAMinuteWithTheCount) {
  SinkFailureLog log;
  SinkFailureLog::Failure first = log.NoteFailure(At(0));
  EXPECT_TRUE(first.write);
  EXPECT_EQ(1u, first.since_last);
  for (int second = 1; second < 60; ++second) {
    EXPECT_FALSE(log.NoteFailure(At(second)).write) << second;
  }
  SinkFailureLog::Failure minute = log.NoteFailure(At(60));
  EXPECT_TRUE(minute.write);
  EXPECT_EQ(60u, minute.since_last);  // 59 unwritten and this one
  EXPECT_EQ(60, minute.seconds);
  EXPECT_FALSE(log.NoteFailure(At(61)).write);

  // Calls go through again: the run ends, and the next failure is a change.
  EXPECT_EQ(62u, log.NoteSuccess());
  EXPECT_EQ(0u, log.NoteSuccess());
  SinkFailureLog::Failure again = log.NoteFailure(At(62));
  EXPECT_TRUE(again.write);
  EXPECT_EQ(1u, again.since_last);
  EXPECT_EQ(0, again.seconds);
}

}  // namespace
}  // namespace tessaro_sensor_agent
