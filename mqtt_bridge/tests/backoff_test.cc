/*
 * Checks the sequence of pauses one Backoff object gives, where each Next depends on the calls
 * before.
 */
#include "mqtt_bridge/backoff.h"

#include <gtest/gtest.h>

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

TEST(BackoffTest, PausesDoubleFromOneSecondToSixtyAndStartOverAfterAConnection) {
  Backoff backoff;
  std::vector<long long> pauses;
  // Nine calls reach past the limit: 32 doubled would be 64, but 60 comes and stays.
  for (int i = 0; i < 9; ++i) pauses.push_back(backoff.Next().count());
  EXPECT_EQ(pauses, (std::vector<long long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next().count(), 1);
  EXPECT_EQ(backoff.Next().count(), 2);
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
