// The link's counters follow what crosses the line: every request line,
// reply, damaged or malformed line, Nack, unknown request and cancelled
// reply is counted once, where it happens.
#include "device_gateway/gateway_protocol/link_counters.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "device_gateway/gateway_protocol/gateway_endpoint.h"
#include "device_gateway/gateway_protocol/tests/diagnostics.h"
#include "device_gateway/gateway_protocol/tests/memory_io_port.h"
#include "device_gateway/gateway_protocol/tests/protocol_lines.h"
#include "device_gateway/gateway_protocol/tests/recording_gateway_handler.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

class LinkCountersTest : public ::testing::Test {
 protected:
  void SetUp() override { port.set_counters(counters); }
  // Runs the loop until the queued lines run out.
  void RunToEnd() {
    try {
      endpoint.Run(port, handler);
    } catch (const std::logic_error&) {
    }
  }

  LogCapture capture{LogLevel::kInfo};
  std::shared_ptr<LinkCounters> counters = std::make_shared<LinkCounters>();
  MemoryIOPort port;
  RecordingGatewayHandler handler;
  GatewayEndpointV2 endpoint;
};

TEST_F(LinkCountersTest, EveryKindOfLineIsCountedOnce) {
  port.Receive(RequestLine(1, MessageType::kTimeInfoRequest));
  port.Receive("05000000AE20");  // a wrong CRC
  port.Receive("12G4FFFF");      // a character that is no digit
  port.Receive("ABC");           // shorter than the CRC field
  port.Receive(RequestLine(2, MessageType(0x30)));
  port.Receive(RequestLine(3, MessageType::kInterrupt));
  RunToEnd();

  EXPECT_EQ(Read(counters->lines_read), 6u);
  EXPECT_EQ(Read(counters->crc_errors), 1u);
  EXPECT_EQ(Read(counters->malformed_lines), 2u);
  EXPECT_EQ(Read(counters->nacks_sent), 3u);
  EXPECT_EQ(Read(counters->unknown_requests), 1u);
  // The time reply, three Nacks and the Ack.
  EXPECT_EQ(Read(counters->lines_written), 5u);
  EXPECT_EQ(port.written().size(), 5u);
  EXPECT_EQ(Read(counters->cancelled_replies), 0u);
}

TEST_F(LinkCountersTest, ARepliesDroppedForCtsAreCountedAndNotWritten) {
  port.Receive(RequestLine(1, MessageType::kInterrupt));
  port.Receive("05000000AE20");
  port.set_cts(true);
  RunToEnd();
  EXPECT_EQ(Read(counters->cancelled_replies), 2u);  // the Ack and the Nack
  EXPECT_EQ(Read(counters->lines_written), 0u);
  EXPECT_EQ(Read(counters->nacks_sent), 0u);
}

TEST_F(LinkCountersTest, TheLastLineIsStampedOnlyOnceALineCame) {
  EXPECT_EQ(Read(counters->last_line), kNever);
  port.Receive(RequestLine(1, MessageType::kInterrupt));
  RunToEnd();
  EXPECT_NE(Read(counters->last_line), kNever);
}

TEST_F(LinkCountersTest, APortCountsInItsOwnSetUntilItIsGivenOne) {
  MemoryIOPort own;
  own.Receive(RequestLine(1, MessageType::kInterrupt));
  own.ReadLineCrc();
  EXPECT_EQ(Read(own.counters().lines_read), 1u);
  own.set_counters(nullptr);  // ignored
  EXPECT_EQ(Read(own.counters().lines_read), 1u);
  EXPECT_EQ(Read(counters->lines_read), 0u);
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
