/*
 * Drives the request and reply exchange of the simulated parent device without a serial line or a
 * real clock. Tests queue requests, call Pump to send, and feed replies through OnLine and time
 * through OnTime, passing the milliseconds themselves. What was sent collects in a recording port,
 * and how each request ended reaches its done callback. Together they fix the rules on sequence
 * numbers, resends, queue order, the queue limit and reset.
 */
#include "parent_device_sim/conversation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/payloads.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

namespace gp = gateway_protocol;
using gp::MessageType;

// Records the message texts the conversation sends (CRC field cut off).
class RecordingPort : public gp::IOPort {
 public:
  // Replies reach the conversation through OnLine, so a read from the port would be a mistake and
  // ends the test with an exception.
  std::string ReadLine() override { throw std::logic_error("not used"); }
  void WriteLine(const std::string& text) override {
    sent.push_back(text.substr(0, text.size() - 4));
  }
  // Resends are recorded too, so the size counts transmissions, not requests.
  std::vector<std::string> sent;
};

// Builds the reply as text without a CRC. The payload is already hexadecimal and is appended as it
// is; request and child fill the header fields in which the agent announces something waiting for
// the parent device.
std::string ReplyText(unsigned char sequence, MessageType type, const std::string& payload = "",
                      unsigned char request = 0, unsigned char child = 0) {
  gp::MessageHeader header;
  header.sequence_number = sequence;
  header.request = request;
  header.child_number = child;
  header.message_type = type;
  std::string text;
  WriteData(text, header);
  return text + payload;
}

unsigned char SequenceOf(const std::string& text) {
  unsigned int pos = 0;
  gp::MessageHeader header;
  ReadData(text, pos, header);
  return header.sequence_number;
}

// The port is declared before the conversation because members are constructed in that order and
// the conversation writes to the port it is given.
class ConversationTest : public ::testing::Test {
 protected:
  // A reply is overdue after 100 ms and a request may be resent twice, so a line goes out at most
  // three times.
  ConversationTest() : conversation(port, ConversationSettings{100, 2}) {}

  // Makes a request whose completion adds a line such as "first answered" to outcomes. Both
  // pointers are captured as they are, so the vector and the name must outlive the request; with
  // no vector the outcome is ignored.
  OutgoingRequest Request(MessageType type, std::vector<std::string>* outcomes = nullptr,
                          const char* name = "") {
    OutgoingRequest request;
    request.type = type;
    request.done = [outcomes, name](RequestOutcome outcome, const Reply*) {
      if (outcomes == nullptr) return;
      // Indexed by the numeric value of RequestOutcome, so the order of the texts must follow the
      // order of the enumerators.
      static const char* const kNames[] = {"answered", "given up", "dropped"};
      outcomes->push_back(std::string(name) + " " + kNames[static_cast<int>(outcome)]);
    };
    return request;
  }

  RecordingPort port;
  Conversation conversation;
  std::vector<std::string> log;
};

TEST_F(ConversationTest, OneRequestAtATimeWithIncreasingSequenceNumbers) {
  conversation.Enqueue(Request(MessageType::kInterrupt, &log, "first"));
  conversation.Enqueue(Request(MessageType::kTimeInfoRequest, &log, "second"));
  conversation.Pump(0);
  // A second Pump must send nothing, since the first request still waits for its reply.
  conversation.Pump(0);
  ASSERT_EQ(port.sent.size(), 1u);
  // The header is sequence 01, request 00, child 00 and type 02. The next line below has sequence
  // 02 and type 10.
  EXPECT_EQ(port.sent[0], "01000002");
  conversation.OnLine(ReplyText(1, MessageType::kAck), 10);
  conversation.Pump(10);
  ASSERT_EQ(port.sent.size(), 2u);
  EXPECT_EQ(port.sent[1], "02000010");
  EXPECT_EQ(log, std::vector<std::string>{"first answered"});
}

TEST_F(ConversationTest, ANackOrAMissingReplyResendsTheSameLineThenGivesUp) {
  conversation.Enqueue(Request(MessageType::kInterrupt, &log, "poll"));
  conversation.Pump(0);
  // The agent's Nack names its last good line, not this one.
  conversation.OnLine(ReplyText(77, MessageType::kNack, "01"), 5);
  conversation.OnTime(50);  // not yet overdue
  // The Nack caused a resend at 5 ms, which restarted the 100 ms wait, so the second resend is due
  // at 105. That one runs out at 205, and with both resends used the request is given up.
  conversation.OnTime(105);
  ASSERT_EQ(port.sent.size(), 3u);
  EXPECT_EQ(port.sent[1], port.sent[0]);
  EXPECT_EQ(port.sent[2], port.sent[0]);
  EXPECT_TRUE(log.empty());
  conversation.OnTime(205);
  EXPECT_EQ(log, std::vector<std::string>{"poll given up"});
  EXPECT_TRUE(conversation.idle());
  EXPECT_EQ(conversation.resends(), 2u);
}

TEST_F(ConversationTest, RepliesOfAnotherSequenceOrTypeAreIgnored) {
  conversation.Enqueue(Request(MessageType::kTimeInfoRequest, &log, "time"));
  conversation.Pump(0);
  // Sequence 9 does not belong to the outstanding request 1. A reply must match in both number and
  // type; a misfit neither completes the request nor ends the wait.
  conversation.OnLine(ReplyText(9, MessageType::kTimeInfoReply, "0000000000000000"), 1);
  conversation.OnLine(ReplyText(1, MessageType::kAck), 2);  // wrong type for a time request
  conversation.OnLine("0", 3);                              // malformed
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(conversation.awaiting_reply());
  // The payload is 0x05F5E100, or 100000000, low byte first. The earlier misfits have not spoiled
  // the request, so the right reply still completes it.
  conversation.OnLine(ReplyText(1, MessageType::kTimeInfoReply, "00E1F50500000000"), 4);
  EXPECT_EQ(log, std::vector<std::string>{"time answered"});
}

TEST_F(ConversationTest, TheHeaderObserverSeesTheReplyBeforeTheRequestsCompletion) {
  std::vector<std::string> order;
  conversation.set_header_observer([&order](const gp::MessageHeader& header) {
    order.push_back("header " + std::to_string(header.request) + "/" +
                    std::to_string(header.child_number));
  });
  OutgoingRequest request;
  request.type = MessageType::kSensorData;
  request.done = [&order](RequestOutcome, const Reply* reply) {
    order.push_back(reply != nullptr ? "done" : "done without reply");
  };
  conversation.Enqueue(std::move(request));
  conversation.Pump(0);
  // The reply carries request 1 and child 7. The observer runs first, so whatever it notes from
  // the header is already known when the done callback runs.
  conversation.OnLine(ReplyText(1, MessageType::kAck, "", 1, 7), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"header 1/7", "done"}));
}

TEST_F(ConversationTest, UrgentRequestsGoBeforeTheWaitingOnes) {
  conversation.Enqueue(Request(MessageType::kInterrupt));
  conversation.Pump(0);
  conversation.Enqueue(Request(MessageType::kSensorData));
  conversation.EnqueueUrgent(Request(MessageType::kShutdown));
  conversation.OnLine(ReplyText(1, MessageType::kAck), 1);
  conversation.Pump(1);
  // Type 04 is the shutdown. It was queued after the sensor data yet has sequence 2, because
  // numbers are given out on sending, not on queueing.
  EXPECT_EQ(port.sent.back(), "02000004");
}

TEST_F(ConversationTest, ASensorDataNeverRepeatsTheSequenceOfThePreviousSensorData) {
  // 256 requests later the counter is back at the number of the last
  // SensorData; the agent would drop a SensorData with it as a repetition.
  conversation.Enqueue(Request(MessageType::kSensorData));
  conversation.Pump(0);
  const unsigned char first = SequenceOf(port.sent.back());
  unsigned char sequence = first;
  // Each round answers the outstanding request before sending the next, as only one may be open.
  // If the sensor data had number 1, the 255 interrupts take 2 to 255 and then 0, so the next
  // number in turn would be 1 again.
  for (int i = 0; i < 255; ++i) {
    conversation.OnLine(ReplyText(sequence, MessageType::kAck), 0);
    conversation.Enqueue(Request(MessageType::kInterrupt));
    conversation.Pump(0);
    sequence = SequenceOf(port.sent.back());
  }
  conversation.OnLine(ReplyText(sequence, MessageType::kAck), 0);
  conversation.Enqueue(Request(MessageType::kSensorData));
  conversation.Pump(0);
  // Only the number of the previous sensor data is ruled out; the interrupts in between were free
  // to use any.
  EXPECT_NE(SequenceOf(port.sent.back()), first);
}

TEST_F(ConversationTest, BeyondTheLimitRequestsAreDroppedButUrgentOnesStillQueue) {
  // Nothing is pumped, so every request stays in the queue and fills it exactly.
  for (std::size_t i = 0; i < Conversation::kMostWaiting; ++i) {
    conversation.Enqueue(Request(MessageType::kSensorData));
  }
  conversation.Enqueue(Request(MessageType::kSensorData, &log, "one too many"));
  conversation.EnqueueUrgent(Request(MessageType::kShutdown));
  // The refused request is completed at once, inside Enqueue, so a done callback must be ready to
  // run before Enqueue returns.
  EXPECT_EQ(log, std::vector<std::string>{"one too many dropped"});
  // The extra one is the urgent shutdown, which is let in past the limit and does not count as an
  // overflow.
  EXPECT_EQ(conversation.waiting(), Conversation::kMostWaiting + 1);
  EXPECT_EQ(conversation.overflows(), 1u);
}

TEST_F(ConversationTest, ResetDropsTheOutstandingAndWaitingRequests) {
  conversation.Enqueue(Request(MessageType::kInterrupt, &log, "a"));
  conversation.Enqueue(Request(MessageType::kInterrupt, &log, "b"));
  conversation.Pump(0);
  conversation.Reset();
  // Request a was already sent and b still waited. Both callbacks run, in sending order, so no
  // caller is left without an outcome.
  EXPECT_EQ(log, (std::vector<std::string>{"a dropped", "b dropped"}));
  EXPECT_TRUE(conversation.idle());
  int64_t deadline = 0;
  // With no reply awaited there is no time to wake up for, which the false return tells the
  // caller.
  EXPECT_FALSE(conversation.Deadline(deadline));
}

}  // namespace
}  // namespace tessaro_sensor_agent::parent_device_sim
