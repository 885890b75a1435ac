/*
 * Checks the bounded message queue and the feature bits that decide which sink gets a message. The
 * queue tests push numbered messages through a queue of 100 places and watch three things: the
 * order in which they come out, the counters, and the log lines that tell of losses and sizes.
 * Most run on one thread without a lock; the overload test also swaps in a fake clock, because
 * loss lines are limited by time.
 */
#include "device_gateway/sinks/sensor_data_message_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "device_gateway/platform/scoped_system.h"
#include "device_gateway/platform/tests/fake_clock_system.h"
#include "device_gateway/sinks/loss_log.h"
#include "device_gateway/sinks/sensor_data_sink_feature.h"
#include "device_gateway/testing/recording_logger.h"

namespace tessaro_sensor_agent {
namespace {

using tessaro_sensor_grpc_service::SensorDataMessage;
using ::testing::EndsWith;

// Puts n into all three fields that a loss line prints, so the text of the line tells which
// message was lost: n = 1 gives "SN1, 1" and a timestamp ending in 001.
SensorDataMessagePtr Numbered(int n) {
  auto message = std::make_shared<SensorDataMessage>();
  message->set_serial_number("SN" + std::to_string(n));
  message->set_child_number(n);
  message->set_timestamp(1700000000000LL + n);
  return message;
}

class SensorDataMessageQueueTest : public ::testing::Test {
 protected:
  // A queue has to be given its capacity once before use; SecondInitIsRefused relies on this call
  // being the first.
  void SetUp() override { queue_.Init(100); }

  // Pushes 1..count; the caller holds no lock (no other thread here).
  void PushBackNumbered(int count) {
    // Numbering starts at 1 on each call, so two calls in one test push messages with equal
    // numbers.
    for (int n = 1; n <= count; ++n) queue_.PushBack(Numbered(n));
  }

  // Declared before the queue, so it is built first and destroyed last.
  RecordingLogger log_;
  SensorDataMessageQueue queue_;
};

TEST_F(SensorDataMessageQueueTest, FullQueueDropsOldestWithWarning) {
  PushBackNumbered(100);
  EXPECT_TRUE(log_.Find("SENSOR DATA MESSAGE LOST").empty());
  queue_.PushBack(Numbered(101));
  EXPECT_EQ(100u, queue_.size());
  auto lost = log_.Find("SENSOR DATA MESSAGE LOST");
  ASSERT_EQ(1u, lost.size());
  EXPECT_EQ(LogLevel::kWarning, lost[0].level);
  EXPECT_EQ("SENSOR DATA MESSAGE LOST: SN1, 1, timesetamp: 1700000000001", lost[0].text);
  EXPECT_EQ("sensor data queue size: 100", log_.Records().back().text);
  // Message 1 made room for 101, so 2 is now the head.
  EXPECT_EQ(2, queue_.PopFront()->child_number());
}

TEST_F(SensorDataMessageQueueTest, PushFrontOnFullQueueLosesThatMessage) {
  PushBackNumbered(100);
  // At the front there is no older message to give up: the pushed one is dropped and the queue
  // stays as it was.
  queue_.PushFront(Numbered(0));
  EXPECT_EQ(100u, queue_.size());
  auto lost = log_.Find("SENSOR DATA MESSAGE LOST");
  ASSERT_EQ(1u, lost.size());
  EXPECT_EQ("SENSOR DATA MESSAGE LOST: SN0, 0, timesetamp: 1700000000000", lost[0].text);
  EXPECT_EQ(1, queue_.PopFront()->child_number());
}

TEST_F(SensorDataMessageQueueTest, TheHighestSizeAndTheLostMessagesAreCounted) {
  EXPECT_EQ(0u, queue_.highest_size());
  PushBackNumbered(3);
  queue_.PopFront();
  queue_.PopFront();
  EXPECT_EQ(3u, queue_.highest_size());
  EXPECT_EQ(0u, queue_.lost());
  // One message is left from the first three, and 1 + 102 = 103. The PushFront below meets a full
  // queue and adds the fourth loss.
  PushBackNumbered(102);  // 103 messages for 100 places: three are lost
  queue_.PushFront(Numbered(0));
  EXPECT_EQ(100u, queue_.highest_size());
  EXPECT_EQ(4u, queue_.lost());
}

// An overload: every loss is counted, a few a second get their own line,
// and the others one count line with the first push of the next second.
TEST_F(SensorDataMessageQueueTest, LossesAreLoggedAFewLinesASecondAndTheRestCounted) {
  // With the clock standing still, all 500 losses fall into one interval, however slowly the test
  // runs.
  ScopedFakeSystem<FakeClockSystem> clock;
  PushBackNumbered(100);
  for (int n = 101; n <= 600; ++n) queue_.PushBack(Numbered(n));
  EXPECT_EQ(500u, queue_.lost());
  EXPECT_EQ(LossLog::kLinesPerInterval, log_.Find("SENSOR DATA MESSAGE LOST: ").size());
  EXPECT_TRUE(log_.Find("SENSOR DATA MESSAGES LOST").empty());

  clock->Advance(TimeSpec::FromMilliseconds(LossLog::kIntervalMilliseconds));
  // After 600 pushes the queue holds 501 to 600, so this push loses 501. The interval is over, so
  // the 500 - 3 = 497 unwritten losses are reported as well.
  queue_.PushBack(Numbered(601));  // loses one more, with a line of its own
  auto counted = log_.Find("SENSOR DATA MESSAGES LOST");
  ASSERT_EQ(1u, counted.size());
  EXPECT_EQ(LogLevel::kWarning, counted[0].level);
  EXPECT_EQ("SENSOR DATA MESSAGES LOST: 497 more, not logged one by one", counted[0].text);
  EXPECT_EQ(501u, queue_.lost());
  auto lines = log_.Find("SENSOR DATA MESSAGE LOST: ");
  ASSERT_EQ(LossLog::kLinesPerInterval + 1, lines.size());
  EXPECT_EQ("SENSOR DATA MESSAGE LOST: SN501, 501, timesetamp: 1700000000501", lines.back().text);
}

TEST_F(SensorDataMessageQueueTest, PushFrontPutsMessageAtHead) {
  PushBackNumbered(2);
  queue_.PushFront(Numbered(7));
  EXPECT_EQ(7, queue_.PopFront()->child_number());
  EXPECT_EQ(1, queue_.PopFront()->child_number());
  EXPECT_EQ("sensor data queue size: 1", log_.Records().back().text);
  EXPECT_EQ(2, queue_.PopFront()->child_number());
  // An empty queue gives a null pointer at once.
  EXPECT_EQ(nullptr, queue_.PopFront());
  EXPECT_TRUE(queue_.empty());
}

TEST_F(SensorDataMessageQueueTest, EmptyReferencesAreIgnored) {
  queue_.PushBack(nullptr);
  queue_.PushFront(nullptr);
  EXPECT_TRUE(queue_.empty());
  EXPECT_TRUE(log_.Records().empty());
}

TEST_F(SensorDataMessageQueueTest, SecondInitIsRefused) {
  try {
    queue_.Init(10);
    FAIL() << "initialised twice";
  } catch (const std::logic_error& e) {
    EXPECT_THAT(e.what(), EndsWith(": already initialized"));
  }
  EXPECT_EQ(100u, queue_.capacity());
}

TEST(SensorDataSinkFeature, BitsOfTheThreeFeatures) {
  EXPECT_EQ(1u, SensorDataSinkFeatureToBit(SensorDataSinkFeature::kLoggerData));
  EXPECT_EQ(2u, SensorDataSinkFeatureToBit(SensorDataSinkFeature::kChildDetection));
  EXPECT_EQ(4u, SensorDataSinkFeatureToBit(SensorDataSinkFeature::kAdjustment));
  try {
    // Enum value 3 is refused although message feature 3 exists in the next test: the two
    // numberings differ.
    SensorDataSinkFeatureToBit(static_cast<SensorDataSinkFeature>(3));
    FAIL() << "feature 3 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("invalid SensorDataSinkFeature value", e.what());
  }
}

TEST(SensorDataSinkFeature, MessageFeatureGoesToSinksWithItsBit) {
  struct Case {
    int feature;
    unsigned bits;
    bool supported;
  };
  // Feature 0 reaches every sink, even one without bits. Feature 3 needs bit 4, so bits 3 (1 and
  // 2) do not take it. Numbers outside 0 to 3 are refused without an exception.
  const Case cases[] = {
      {0, 0, true}, {0, 7, true},  {1, 0, false}, {1, 1, true},  {2, 1, false},
      {2, 2, true}, {3, 3, false}, {3, 4, true},  {4, 7, false}, {-1, 7, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.supported, IsSensorDataFeatureSupported(c.feature, c.bits))
        << "feature " << c.feature << " bits " << c.bits;
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
