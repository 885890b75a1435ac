// The conversation loop of protocol version 2: dispatch, replies, and the
// recovery from every kind of bad request.
#include "device_gateway/gateway_protocol/gateway_endpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/tests/diagnostics.h"
#include "device_gateway/gateway_protocol/tests/memory_io_port.h"
#include "device_gateway/gateway_protocol/tests/protocol_lines.h"
#include "device_gateway/gateway_protocol/tests/recording_gateway_handler.h"
#include "device_gateway/platform/exceptions.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The value keeps the characters exactly as given, without converting hex digits to bytes: "0102"
// becomes four elements. A text with an odd number of digits can therefore be built as well, which
// the reply encoding test below depends on.
SensorRegister Register(unsigned short id, const std::string& value) {
  SensorRegister reg;
  reg.id = id;
  reg.value.assign(value.begin(), value.end());
  return reg;
}

// Both part flags are set, so one line carries a complete measurement and no test has to send a
// follow-up part. Node 7 is the value the decoding test looks for later.
std::string SensorDataText(std::initializer_list<SensorRegister> registers) {
  SensorDataPayload payload;
  payload.node_id = 7;
  payload.flags = kSensorDataFirstPart | kSensorDataLastPart;
  payload.unix_time = 1600000000;
  payload.registers = registers;
  return PayloadText(payload);
}

// Each test queues request lines in the memory port, lets the endpoint consume them and then
// compares three records: the calls the handler saw, the replies the port collected and the log
// lines. Capturing from the info level up is needed because an unknown request type is logged only
// as INFO.
class GatewayEndpointTest : public ::testing::Test {
 protected:
  // Runs the loop until it returns, or until the queued lines run out (the
  // memory port then throws logic_error, which must leave Run).
  void RunToEnd() {
    // Only logic_error, the sign of an exhausted queue, is swallowed. Any other exception that
    // leaves Run also leaves the test and fails it, so a test using this helper also checks that
    // the loop survived its bad lines.
    try {
      endpoint.Run(port, handler);
    } catch (const std::logic_error&) {
    }
  }
  // Replies are compared as message text without the CRC: the Ack that goes over the serial line
  // as 0500000020AE appears here as 05000000.
  std::vector<std::string> Replies() const { return MessageTexts(port.written()); }

  LogCapture capture{LogLevel::kInfo};
  MemoryIOPort port;
  RecordingGatewayHandler handler;
  GatewayEndpointV2 endpoint;
};

// --- dispatch ---

struct RouteCase {
  // One row of the dispatch table: the request to send, the handler calls it must cause in that
  // order, and the type and payload text of the single reply. An empty reply payload means the
  // reply is its header alone.
  const char* name;
  MessageType type;
  std::string payload_text;
  std::vector<std::string> calls;
  MessageType reply_type;
  std::string reply_payload_text;
};

// The time, child list and config replies built here must equal the values that the dispatch test
// stores in the handler, because the endpoint encodes what the handler returns. Change them in
// both places. Payloads left at their defaults are enough for rows where only the routing matters.
std::vector<RouteCase> RouteCases() {
  ParentDeviceInfoPayload info;
  info.protocol_version = 2;
  info.serial_number = "SN000000000042";
  ParentDeviceLoggingRequestPayload parent_log;
  parent_log.log_level = 3;
  ChildDeviceConfigRequestPayload config_request;
  config_request.child_number = 4;
  ParentDeviceAcceptedChildDeviceConfigPayload parent_accepted;
  parent_accepted.config_id = 0x40001;
  ChildDeviceAcceptedConfigPayload child_accepted;
  child_accepted.config_id = 0x40001;
  ChildDeviceJoinedPayload joined;
  joined.serial_number = "SN000000000007";
  joined.child_number = 4;
  ChildDeviceOfflinedPayload offlined;
  ChildDeviceErrorPayload child_error;
  ChildDeviceLoggingRequestPayload child_log;
  ChildDeviceStatePayload state;
  TimeInfoReplyPayload time;
  time.unix_time = 100000000;
  ChildNumberListReplyPayload children;
  children.child_numbers = 0x9;
  ChildDeviceConfigReplyPayload config;
  config.child_number = 4;
  config.config_id = 0x40001;
  // One register with two whole bytes, so that the config reply can be encoded; an odd digit count
  // would make the endpoint drop the reply.
  config.registers = {Register(0x101, "0102")};
  using T = MessageType;
  return {
      {"Interrupt", T::kInterrupt, "", {"Interrupt"}, T::kAck, ""},
      {"ParentDeviceInfo",
       T::kParentDeviceInfo,
       PayloadText(info),
       {"ParentDeviceInfo"},
       T::kAck,
       ""},
      {"ParentDeviceLogging",
       T::kParentDeviceLoggingRequest,
       PayloadText(parent_log),
       {"ParentDeviceLoggingRequest"},
       T::kAck,
       ""},
      {"TimeInfo",
       T::kTimeInfoRequest,
       "",
       {"TimeInfoRequest"},
       T::kTimeInfoReply,
       PayloadText(time)},
      {"ChildNumberList",
       T::kChildNumberListRequest,
       "",
       {"ChildNumberListRequest", "InitializationSequenceEnded"},
       T::kChildNumberListReply,
       PayloadText(children)},
      {"ChildDeviceConfig",
       T::kChildDeviceConfigRequest,
       PayloadText(config_request),
       {"ChildDeviceConfigRequest"},
       T::kChildDeviceConfigReply,
       PayloadText(config)},
      {"ParentAccepted",
       T::kParentDeviceAcceptedChildDeviceConfig,
       PayloadText(parent_accepted),
       {"ParentDeviceAcceptedChildDeviceConfig"},
       T::kAck,
       ""},
      {"ChildAccepted",
       T::kChildDeviceAcceptedConfig,
       PayloadText(child_accepted),
       {"ChildDeviceAcceptedConfig"},
       T::kAck,
       ""},
      {"Joined", T::kChildDeviceJoined, PayloadText(joined), {"ChildDeviceJoined"}, T::kAck, ""},
      {"Offlined",
       T::kChildDeviceOfflined,
       PayloadText(offlined),
       {"ChildDeviceOfflined"},
       T::kAck,
       ""},
      {"ChildError",
       T::kChildDeviceError,
       PayloadText(child_error),
       {"ChildDeviceError"},
       T::kAck,
       ""},
      {"ChildLogging",
       T::kChildDeviceLoggingRequest,
       PayloadText(child_log),
       {"ChildDeviceLoggingRequest"},
       T::kAck,
       ""},
      {"ChildState", T::kChildDeviceState, PayloadText(state), {"ChildDeviceState"}, T::kAck, ""},
      {"SensorData",
       T::kSensorData,
       SensorDataText({Register(0x101, "0A0B")}),
       {"Prepare SensorData", "SensorData"},
       T::kAck,
       ""},
  };
}

// The handler is shared by all rows while port and endpoint are new for each. The fresh endpoint
// matters because it remembers whether the initialization sequence has ended, and a row must not
// depend on the rows before it.
TEST_F(GatewayEndpointTest, EachRequestTypeReachesItsOperationAndGetsItsReply) {
  handler.time_info.unix_time = 100000000;
  handler.child_numbers.child_numbers = 0x9;
  handler.child_config.child_number = 4;
  handler.child_config.config_id = 0x40001;
  handler.child_config.registers = {Register(0x101, "0102")};
  handler.unsent = {kUnsentChildDeviceConfig, 4};  // rides in every reply header
  for (const RouteCase& route : RouteCases()) {
    SCOPED_TRACE(route.name);
    MemoryIOPort fresh_port;
    GatewayEndpointV2 fresh_endpoint;
    // The handler's record grows over all rows, so this index marks where the calls of the current
    // row begin.
    const std::size_t calls_before = handler.calls().size();
    // Characters after the payload are ignored.
    fresh_port.Receive(RequestLine(0x42, route.type, route.payload_text + "FF"));
    // The logic_error comes from the second read, when the queue is empty. It proves that the loop
    // went on after replying instead of returning.
    EXPECT_THROW(fresh_endpoint.Run(fresh_port, handler), std::logic_error);
    std::vector<std::string> calls;
    for (std::size_t i = calls_before; i < handler.calls().size(); ++i) {
      calls.push_back(handler.calls()[i].name);
    }
    // The whole list is compared, so an extra call fails the row just as a missing one does. The
    // child list row expects two calls, the second once the list has been written.
    EXPECT_EQ(calls, route.calls);
    EXPECT_EQ(handler.calls()[calls_before].sequence_number, 0x42);
    // Exactly one reply is allowed. Its header repeats the request's sequence number 0x42 and
    // names the unsent config for child 4, whatever the reply type.
    EXPECT_THAT(MessageTexts(fresh_port.written()),
                ElementsAre(MessageText(0x42, kUnsentChildDeviceConfig, 4, route.reply_type) +
                            route.reply_payload_text));
  }
  // The surplus FF behind each payload must not produce a log line either.
  EXPECT_THAT(TakeDiagnostics(capture), IsEmpty());
}

TEST_F(GatewayEndpointTest, TimeInfoReplyCarriesTheHandlersTime) {
  handler.time_info.unix_time = 100000000;
  port.Receive(RequestLine(7, MessageType::kTimeInfoRequest));
  RunToEnd();
  // The header is 07 for the sequence number, 00 00 for nothing unsent and 11 for the reply type.
  // The time follows as eight bytes, lowest first: 100000000 is 0x05F5E100, which gives 00E1F505
  // and four zero bytes.
  EXPECT_THAT(Replies(), ElementsAre("0700001100E1F50500000000"));
}

TEST_F(GatewayEndpointTest, ShutdownIsAcknowledgedAndEndsTheConversation) {
  port.Receive(RequestLine(5, MessageType::kShutdown));
  port.Receive(RequestLine(6, MessageType::kInterrupt));
  // Run is called directly here, because RunToEnd would hide the logic_error of a loop that failed
  // to stop and read past the queue.
  endpoint.Run(port, handler);  // returns
  EXPECT_THAT(Replies(), ElementsAre("05000000"));
  // The interrupt queued behind the shutdown is still there, so nothing was read after the
  // acknowledgement.
  EXPECT_EQ(port.pending(), 1U);
}

// The end of the sequence is reported once per endpoint. A device may ask for its child list again
// later, and that request gets only the ordinary call.
TEST_F(GatewayEndpointTest, OnlyTheFirstChildNumberListEndsTheInitializationSequence) {
  port.Receive(RequestLine(1, MessageType::kChildNumberListRequest));
  port.Receive(RequestLine(2, MessageType::kChildNumberListRequest));
  RunToEnd();
  EXPECT_THAT(handler.call_names(),
              ElementsAre("ChildNumberListRequest", "InitializationSequenceEnded",
                          "ChildNumberListRequest"));
}

TEST_F(GatewayEndpointTest, SensorDataIsAcknowledgedBeforeItIsHandled) {
  // The Ack is written between Prepare and Handle: a write that fails there
  // shows the order.
  port.Receive(RequestLine(1, MessageType::kSensorData, SensorDataText({Register(1, "00")})));
  // With CTS set, writing the Ack is cancelled. Prepare has run by then, but the data is never
  // handed over for handling, so the device was not told that it arrived.
  port.set_cts(true);
  RunToEnd();
  EXPECT_THAT(handler.call_names(), ElementsAre("Prepare SensorData"));
  EXPECT_THAT(TakeDiagnostics(capture),
              ElementsAre("WARNING: cancel-request(#): CTS bit is active"));
}

TEST_F(GatewayEndpointTest, SensorDataPayloadIsDecodedAfreshForEveryLine) {
  // The endpoint reuses one payload record; a shorter list must not keep
  // registers of the line before.
  port.Receive(
      RequestLine(1, MessageType::kSensorData,
                  SensorDataText({Register(1, "0102"), Register(2, "03"), Register(3, "040506")})));
  port.Receive(RequestLine(2, MessageType::kSensorData, SensorDataText({Register(9, "FF")})));
  RunToEnd();
  ASSERT_EQ(handler.sensor_data.size(), 2U);
  EXPECT_EQ(handler.sensor_data[0].registers.size(), 3U);
  // Three registers came first and one second. Exactly register 9 may remain; leftovers of
  // registers 2 and 3 would show that the list was appended to or only partly overwritten.
  EXPECT_THAT(handler.sensor_data[1].registers, ElementsAre(Register(9, "FF")));
  EXPECT_EQ(handler.sensor_data[1].node_id, 7);
}

// --- recovery ---

TEST_F(GatewayEndpointTest, DamagedFirstLineIsLoggedAndNotAnswered) {
  // The right CRC of 05000000 is 20AE; here its two bytes are swapped. The mismatch message names
  // the CRC that was read first and the computed one second. No good line has come before, so
  // there is no sequence number to put into a Nack.
  port.Receive("05000000AE20");
  port.Receive(RequestLine(2, MessageType::kInterrupt));
  RunToEnd();
  EXPECT_THAT(TakeDiagnostics(capture),
              ElementsAre("WARNING: crc-error(#): data='05000000AE20'",
                          "WARNING: crc-error(#): CRC mismatch: AE20, 20AE",
                          "ERR: read-request-header-error(#): pos=0, request-data=''"));
  // The next request is served normally.
  EXPECT_THAT(Replies(), ElementsAre("02000000"));
}

// The number in a damaged line cannot be relied on, so the Nack names 9 from the line before and
// not 0x33. The Ack shows the unsent shutdown as 02 in its second byte, while the Nack has 00
// there, then type 01 and the payload byte 01.
TEST_F(GatewayEndpointTest, DamagedLineIsNackedWithTheLastGoodSequenceNumber) {
  handler.unsent = {kUnsentShutdown, 0};  // a Nack never carries it
  port.Receive(RequestLine(9, MessageType::kInterrupt));
  port.Receive(
      "33000002"
      "0000");  // damaged: sequence number 0x33, bad CRC
  RunToEnd();
  EXPECT_THAT(Replies(), ElementsAre("09020000", "0900000101"));
}

// Found by the request line fuzz target: an empty line used to leave Run,
// and with it the connection, as did any character that is not a digit.
TEST_F(GatewayEndpointTest, LinesThatAreNoMessageTextAreNackedLikeDamagedLines) {
  port.Receive("");  // before any good line: nothing to name in a Nack
  port.Receive(RequestLine(9, MessageType::kInterrupt));
  // The length is even, so this line passes the length check and fails on the G, which is no hex
  // digit.
  port.Receive("12G4FFFF");
  // Three characters cannot form whole bytes, so this line is rejected for its length before its
  // digits matter.
  port.Receive("ABC");
  port.Receive(RequestLine(10, MessageType::kInterrupt));
  RunToEnd();
  EXPECT_EQ(port.pending(), 0U);
  // Both Nacks repeat number 9, since a bad line does not advance the remembered number. The
  // following good request is answered with its own number, 10, written 0A.
  EXPECT_THAT(Replies(), ElementsAre("09000000", "0900000101", "0900000101", "0A000000"));
  EXPECT_THAT(TakeDiagnostics(capture),
              ElementsAre("WARNING: crc-error(#): invalid data length: 0",
                          "ERR: read-request-header-error(#): pos=0, request-data=''",
                          "WARNING: crc-error(#): invalid format: read data='12G4FFFF'",
                          "WARNING: crc-error(#): invalid data length: 3"));
}

TEST_F(GatewayEndpointTest, MalformedRequestsAreLoggedAndNotAnswered) {
  // Header cut short.
  port.Receive(WithCrc("0102"));
  // SensorData whose register list is cut short: Prepare never sees it.
  const std::string sensor =
      MessageText(3, 0, 0, MessageType::kSensorData) + SensorDataText({Register(1, "0102")});
  // Two characters are one byte, so the text still consists of whole bytes. With the CRC computed
  // over the shortened text, the line itself is good and only the payload decoder can object.
  const std::string cut = sensor.substr(0, sensor.size() - 2);
  port.Receive(WithCrc(cut));
  // Unknown type.
  port.Receive(RequestLine(4, static_cast<MessageType>(0x30), "AB"));
  port.Receive(RequestLine(5, MessageType::kInterrupt));
  RunToEnd();
  // The position counts characters of the text without CRC. The header 0102 ends at 4 with two of
  // its bytes missing; the cut payload is reported two characters before its end, where one byte
  // is left. A good CRC means these lines get no Nack, and the types are logged in hex.
  EXPECT_THAT(TakeDiagnostics(capture),
              ElementsAre("ERR: read-request-header-error(#): pos=4, request-data='0102'",
                          "ERR: read-data-error(#): pos=" + std::to_string(cut.size() - 2) +
                              ", type=80, request-data='" + cut + "'",
                          "INFO: unknown-request(#): type=30, request-data='04000030AB'"));
  EXPECT_THAT(handler.call_names(), ElementsAre("Interrupt"));
  EXPECT_THAT(Replies(), ElementsAre("05000000"));
}

// An Error thrown by the handler is caught inside the loop, logged with the request text, and the
// request stays unanswered. The same exception type thrown by the port's read ends Run instead.
TEST_F(GatewayEndpointTest, HandlerErrorCostsOnlyThatRequest) {
  handler.FailOn("TimeInfoRequest", Error("no clock"));
  port.Receive(RequestLine(1, MessageType::kTimeInfoRequest));
  port.Receive(RequestLine(2, MessageType::kInterrupt));
  RunToEnd();
  EXPECT_THAT(Replies(), ElementsAre("02000000"));
  EXPECT_THAT(TakeDiagnostics(capture),
              ElementsAre("ERR: handler-error(#): type=10, request-data='01000010'"));
}

TEST_F(GatewayEndpointTest, HandlerErrorAfterTheSensorDataAckIsLogged) {
  handler.FailOn("SensorData", Error("conversion failed"));
  const std::string text = MessageText(1, 0, 0, MessageType::kSensorData) + SensorDataText({});
  port.Receive(WithCrc(text));
  RunToEnd();
  // The Ack had already been written when the handler failed, so the device sees success and only
  // the log tells of the lost data. Compare the time request above, where the failure comes before
  // the reply.
  EXPECT_THAT(Replies(), ElementsAre("01000000"));
  EXPECT_THAT(TakeDiagnostics(capture),
              ElementsAre("ERR: handler-error(#): type=80, request-data='" + text + "'"));
}

TEST_F(GatewayEndpointTest, ReplyThatCannotBeEncodedIsDroppedSilently) {
  // Three digits are one and a half bytes. The handler returns normally, and the failure arises
  // only while the endpoint encodes its reply.
  handler.child_config.registers = {Register(1, "012")};  // not whole bytes
  ChildDeviceConfigRequestPayload request;
  request.child_number = 1;
  port.Receive(RequestLine(1, MessageType::kChildDeviceConfigRequest, PayloadText(request)));
  port.Receive(RequestLine(2, MessageType::kInterrupt));
  RunToEnd();
  EXPECT_THAT(Replies(), ElementsAre("02000000"));
  EXPECT_THAT(TakeDiagnostics(capture), IsEmpty());
}

// A cancelled write is an ordinary event for the loop: it is logged and the next line is read. The
// handler has already run by then, so its work is done even though the device never hears of it.
TEST_F(GatewayEndpointTest, WhileCtsIsSetEveryReplyIsCancelledAndReadingGoesOn) {
  port.set_cts(true);
  port.Receive(RequestLine(1, MessageType::kChildNumberListRequest));
  port.Receive(RequestLine(2, MessageType::kTimeInfoRequest));
  port.Receive(
      "01000000"
      "0000");  // a damaged line: its Nack is cancelled too
  port.Receive(RequestLine(3, MessageType::kShutdown));  // not acknowledged: no end
  RunToEnd();
  EXPECT_THAT(port.written(), IsEmpty());
  EXPECT_EQ(port.pending(), 0U);
  // The list never reached the device, so the sequence has not ended.
  EXPECT_THAT(handler.call_names(),
              ElementsAre("ChildNumberListRequest", "TimeInfoRequest", "Shutdown"));
  const auto logs = TakeDiagnostics(capture);
  // The four are the child list, the time, the Nack and the shutdown Ack. They are counted instead
  // of comparing the whole log, because the damaged line adds messages of its own.
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "WARNING: cancel-request(#): CTS bit is active"),
            4);
}

TEST_F(GatewayEndpointTest, FailuresItCannotRecoverFromLeaveRun) {
  // The second argument only supplies the exception type to expect; its value is not looked at.
  // One line stays pending in each case, so Run neither took it nor tried the read again after the
  // failure.
  const auto leaves = [&](auto failure, auto expected) {
    MemoryIOPort fresh;
    fresh.Fail(failure);
    fresh.Receive(RequestLine(1, MessageType::kInterrupt));
    GatewayEndpointV2 fresh_endpoint;
    EXPECT_THROW(fresh_endpoint.Run(fresh, handler), decltype(expected));
    EXPECT_EQ(fresh.pending(), 1U);
  };
  // This is the Error a serial port throws for a line that never ends. It must not be mistaken for
  // a handler's Error, which the loop survives.
  leaves(Error("line-end-character(\r) not found"), Error(""));
  leaves(TestFirmwareError("\nboot"), TestFirmwareError(""));
  leaves(std::system_error(EIO, std::system_category(), "read(2)"),
         std::system_error(EIO, std::system_category()));
  // A USB serial adapter pulled out: its reads and writes fail with ENXIO.
  leaves(std::system_error(ENXIO, std::system_category(), "read(2)"),
         std::system_error(ENXIO, std::system_category()));
  leaves(Interrupted(), Interrupted());

  // A reply that cannot be written leaves Run too, instead of reading on
  // from a device that is gone.
  MemoryIOPort pulled;
  pulled.FailWrites(std::system_error(ENXIO, std::system_category(), "write(2)"));
  pulled.Receive(RequestLine(1, MessageType::kTimeInfoRequest));
  pulled.Receive(RequestLine(2, MessageType::kTimeInfoRequest));
  GatewayEndpointV2 pulled_endpoint;
  try {
    pulled_endpoint.Run(pulled, handler);
    // A non-fatal failure is recorded here, so the checks after it still run.
    ADD_FAILURE() << "Run returned although no reply could be written";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENXIO);
  }
  // The first request was read and its reply failed; the second must still be waiting.
  EXPECT_EQ(pulled.pending(), 1U);

  // A second introduction makes the handler hang up.
  handler.FailOn("ParentDeviceInfo", ParentDeviceHangUp("parent device hung up"));
  ParentDeviceInfoPayload info;
  info.protocol_version = 2;
  info.serial_number = "SN000000000042";
  port.Receive(RequestLine(1, MessageType::kParentDeviceInfo, PayloadText(info)));
  // Unlike an Error from the handler, a hang-up passes through the loop. It is thrown before the
  // introduction is acknowledged, so nothing has been written.
  EXPECT_THROW(endpoint.Run(port, handler), ParentDeviceHangUp);
  EXPECT_THAT(port.written(), IsEmpty());
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
