// The buffer between Notify and the broker: order kept, the oldest go first
// when it is full, each loss reported and counted, unacknowledged messages
// back at the front.
#include "mqtt_bridge/message_buffer.h"

#include <gtest/gtest.h>

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

// The number serves as payload and as timestamp, so a lower number is an older message and the
// payloads alone show the order.
OutgoingMessage Message(int n) {
  OutgoingMessage message;
  message.topic_suffix = "SN/reading";
  message.payload = std::to_string(n);
  message.serial_number = "SN";
  message.timestamp = n;
  return message;
}

// Takes messages until TakeFront returns nothing, so the buffer is empty afterwards. Check size()
// before calling it.
std::vector<std::string> TakeAll(MessageBuffer& buffer) {
  std::vector<std::string> payloads;
  while (auto message = buffer.TakeFront()) payloads.push_back(message->payload);
  return payloads;
}

TEST(MessageBufferTest, MessagesComeOutInTheOrderTheyWentIn) {
  MessageBuffer buffer(10);
  // Push returns the message it had to drop, so an empty result means that there was room.
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(buffer.Push(Message(n)));
  EXPECT_EQ(buffer.size(), 3u);
  EXPECT_EQ(TakeAll(buffer), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(buffer.TakeFront());
}

TEST(MessageBufferTest, AFullBufferDropsTheOldestAndCountsIt) {
  MessageBuffer buffer(3);
  for (int n = 1; n <= 3; ++n) buffer.Push(Message(n));
  const std::optional<OutgoingMessage> dropped = buffer.Push(Message(4));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->payload, "1");
  // The buffer held 2, 3 and 4 after the first loss, so 2 is now the oldest.
  EXPECT_EQ(buffer.Push(Message(5))->payload, "2");
  EXPECT_EQ(buffer.dropped(), 2u);
  EXPECT_EQ(buffer.size(), 3u);
  EXPECT_EQ(TakeAll(buffer), (std::vector<std::string>{"3", "4", "5"}));
}

TEST(MessageBufferTest, RestoredMessagesGoBeforeTheOthers) {
  MessageBuffer buffer(5);
  buffer.Push(Message(3));
  buffer.Push(Message(4));
  // The restored messages go in front as a block and keep their own order: 1, 2 before 3, 4.
  EXPECT_TRUE(buffer.Restore({Message(1), Message(2)}).empty());
  EXPECT_EQ(TakeAll(buffer), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(MessageBufferTest, RestoringIntoAFullBufferDropsTheOldest) {
  MessageBuffer buffer(3);
  buffer.Push(Message(3));
  buffer.Push(Message(4));
  // Two restored and two waiting messages make four for three places. The oldest is one of the
  // restored, so 1 is lost and nothing that was waiting.
  const std::vector<OutgoingMessage> dropped = buffer.Restore({Message(1), Message(2)});
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].payload, "1");
  EXPECT_EQ(buffer.dropped(), 1u);
  EXPECT_EQ(TakeAll(buffer), (std::vector<std::string>{"2", "3", "4"}));
}

// Refused at construction, so a buffer that could hold nothing never exists.
TEST(MessageBufferTest, ACapacityOfZeroIsRefused) {
  EXPECT_THROW(MessageBuffer(0), std::invalid_argument);
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
