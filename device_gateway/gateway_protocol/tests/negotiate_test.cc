// Negotiation: the parent device's first message decides whether a
// conversation starts, and what the device hears back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/gateway_endpoint.h"
#include "device_gateway/gateway_protocol/tests/memory_io_port.h"
#include "device_gateway/gateway_protocol/tests/protocol_lines.h"
#include "device_gateway/gateway_protocol/tests/recording_gateway_handler.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Covers Negotiate, which reads one line from the port and either returns an endpoint, returns
// null after a Nack, or throws. A good parent device introduction with version 2 reaches the
// handler and is acknowledged; other versions are refused before the handler sees the
// introduction. The tests check both sides of each outcome: the calls the handler recorded and the
// lines the port wrote.
std::string ParentDeviceInfoLine(unsigned char sequence_number, unsigned char version) {
  ParentDeviceInfoPayload info;
  info.protocol_version = version;
  info.firmware_version_major = 1;
  info.pan_id = 0x1234;
  info.serial_number = "SN000000000042";
  return RequestLine(sequence_number, MessageType::kParentDeviceInfo, PayloadText(info));
}

class NegotiateTest : public ::testing::Test {
 protected:
  MemoryIOPort port;
  RecordingGatewayHandler handler;
};

TEST_F(NegotiateTest, Version2IsAcknowledgedWithTheHandlersUnsentData) {
  port.Receive(ParentDeviceInfoLine(3, 2));
  const auto endpoint = Negotiate(port, handler);
  ASSERT_NE(endpoint, nullptr);
  EXPECT_NE(dynamic_cast<GatewayEndpointV2*>(endpoint.get()), nullptr);
  EXPECT_THAT(handler.call_names(),
              ElementsAre("InitializationSequenceStarted", "ParentDeviceInfo"));
  // Index 1 is the ParentDeviceInfo call, after InitializationSequenceStarted; it receives the
  // sequence number of the request.
  EXPECT_EQ(handler.calls()[1].sequence_number, 3);
  EXPECT_THAT(MessageTexts(port.written()), ElementsAre("03000000"));

  // A pending configuration of child 5 rides in the Ack's header.
  handler.unsent = {kUnsentChildDeviceConfig, 5};
  port.Receive(ParentDeviceInfoLine(4, 2));
  ASSERT_NE(Negotiate(port, handler), nullptr);
  // The port keeps earlier replies, so the newest is last: sequence 04, unsent data 01, child 05,
  // type 00 for the Ack.
  EXPECT_EQ(MessageTexts(port.written()).back(), "04010500");
}

TEST_F(NegotiateTest, OtherVersionsGetNackReason20AndNoEndpoint) {
  // The versions on either side of 2. Each gets its own port and handler so that calls and replies
  // do not add up across rounds.
  for (const unsigned char version : {1, 3}) {
    MemoryIOPort fresh;
    RecordingGatewayHandler unused;
    unused.unsent = {kUnsentShutdown, 0};  // a Nack never carries it
    fresh.Receive(ParentDeviceInfoLine(3, version));
    EXPECT_EQ(Negotiate(fresh, unused), nullptr);
    EXPECT_THAT(unused.call_names(), ElementsAre("InitializationSequenceStarted"));
    // Sequence 03, two zero bytes where unsent data would stand, type 01 for the Nack, then reason
    // 20.
    EXPECT_THAT(MessageTexts(fresh.written()), ElementsAre("0300000120"));
  }
}

TEST_F(NegotiateTest, AnyOtherFirstMessageIsAnErrorAndGetsNoReply) {
  port.Receive(RequestLine(1, MessageType::kTimeInfoRequest));
  try {
    Negotiate(port, handler);
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "first message is not parent device information");
  }
  // The start of the sequence is reported before the message type is checked, so this call is
  // expected even though negotiation fails.
  EXPECT_THAT(handler.call_names(), ElementsAre("InitializationSequenceStarted"));
  EXPECT_THAT(port.written(), IsEmpty());
}

TEST_F(NegotiateTest, FailuresOfTheFirstLinePassThrough) {
  // A damaged line: nothing is known about the device yet.
  port.Receive("05000000AE20");
  EXPECT_THROW(Negotiate(port, handler), CrcError);
  // The handler hears nothing until a line has passed the CRC check. This has to be checked before
  // the later steps, which share the handler.
  EXPECT_THAT(handler.call_names(), IsEmpty());

  // An introduction too short for its payload.
  port.Receive(WithCrc(MessageText(1, 0, 0, MessageType::kParentDeviceInfo) + "02"));
  EXPECT_THROW(Negotiate(port, handler), Error);

  port.Fail(TestFirmwareError("\nboot"));
  EXPECT_THROW(Negotiate(port, handler), TestFirmwareError);

  // The handler's own failure is not answered.
  handler.FailOn("ParentDeviceInfo", std::runtime_error("database down"));
  port.Receive(ParentDeviceInfoLine(1, 2));
  EXPECT_THROW(Negotiate(port, handler), std::runtime_error);
  // Covers all four failures above, since they share one port: none of them may produce an Ack or
  // a Nack.
  EXPECT_THAT(port.written(), IsEmpty());
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
