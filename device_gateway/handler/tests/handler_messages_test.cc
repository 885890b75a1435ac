// The default handler's frame (what every reply announces) and its work for
// the messages about the parent device, configurations and child reports.
#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/value_conversion.h"
#include "device_gateway/handler/tests/handler_messages_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using gateway_protocol::MessageType;
using gateway_protocol::UnsentData;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Expected log lines are built with the same conversion the handler's time stamps are compared to,
// so the tests hold in whatever time zone they run.
std::string LocalTime(long long unix_time) {
  return gateway_protocol::ConvertUnixTimeToLocalTimeString(unix_time);
}

// Both Handle and Prepare are checked, because each must fill in the announcement: request 2 for a
// shutdown, 1 with a child number for a pending configuration, 0 for nothing to tell.
TEST(HandlerFrameTest, ReplyAnnouncesShutdownOrFirstPendingConfigOnlyAfterTheSequence) {
  // The first three fields set the handler up; the last two are what the reply must then announce.
  struct Case {
    bool sequence_ended;
    bool shutdown;
    bool pending;
    unsigned char request;
    unsigned char child_number;
  };
  // The first two rows show that nothing is announced while the sequence is running, whatever is
  // waiting. In the fifth row both reasons hold and the shutdown wins: request 2, and child number
  // 0 rather than 7.
  const Case cases[] = {
      {false, false, true, 0, 0}, {false, true, true, 0, 0}, {true, false, false, 0, 0},
      {true, false, true, 1, 7},  {true, true, true, 2, 0},  {true, true, false, 2, 0},
  };
  ScopedFakeSystem<ManualClockSystem> fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ended " << c.sequence_ended << ", shutdown " << c.shutdown
                                      << ", pending " << c.pending);
    // Declared before the handler, which keeps a pointer to it, so that the handler is destroyed
    // first.
    ChildDeviceSet children;
    children.SetDefaultConfig(16);
    if (c.pending) {
      tessaro_sensor_grpc_service::ChildDeviceConfig config;
      // Child 9 is queued ahead of child 7 and then removed under its current configuration ID, so
      // the announcement has to name 7, the first child still pending, and not the first one ever
      // pushed.
      config.set_child_number(9);
      children.PushPendingConfig(config);
      config.set_child_number(7);
      children.PushPendingConfig(config);
      children.RemovePendingConfig(9, children.GetChildDeviceConfigReplyPayload(9).config_id);
    }
    DefaultGatewayHandler handler;
    handler.set_child_device_set(&children);
    handler.InitializationSequenceStarted();
    if (c.sequence_ended) handler.InitializationSequenceEnded();
    // Nothing in this test moves the fake clock on, and no gateway thread was started, so Shutdown
    // has to return here without waiting out an announcement period.
    if (c.shutdown) handler.Shutdown();
    gateway_protocol::MessageHeader header;
    header.message_type = MessageType::kInterrupt;
    UnsentData unsent;
    unsent.request = 1;  // whatever came in is replaced
    unsent.child_number = 99;
    handler.Handle(header, gateway_protocol::InterruptPayload(), unsent);
    EXPECT_EQ(c.request, unsent.request);
    EXPECT_EQ(c.child_number, unsent.child_number);
    // This one starts from defaults, while the one above starts from wrong values; both must end
    // up with the same announcement.
    UnsentData sensor_data_unsent;
    handler.Prepare(header, gateway_protocol::SensorDataPayload(), sensor_data_unsent);
    EXPECT_EQ(c.request, sensor_data_unsent.request);
    EXPECT_EQ(c.child_number, sensor_data_unsent.child_number);
  }
}

// The exception has to come before the database call: the list still holds only the first serial
// number after the second message.
TEST_F(HandlerMessagesTest, SecondParentDeviceInfoHangsUpBeforeTheDatabaseIsCalled) {
  Call(ParentInfo("PD000000000001"), MessageType::kParentDeviceInfo);
  EXPECT_THROW(Call(ParentInfo("PD000000000002"), MessageType::kParentDeviceInfo),
               gateway_protocol::ParentDeviceHangUp);
  EXPECT_THAT(database.calls(), ElementsAre("parent PD000000000001"));

  // ClearState makes the handler forget that a parent device has introduced itself, so the next
  // information message is accepted again. The recorded calls are not cleared with it, hence both
  // entries below.
  handler.ClearState();  // a new connection
  Call(ParentInfo("PD000000000002"), MessageType::kParentDeviceInfo);
  EXPECT_THAT(database.calls(), ElementsAre("parent PD000000000001", "parent PD000000000002"));
}

// The level of a logging request picks the prefix of the line: 3 gives ERR, and the out-of-range 9
// falls back to WARNING. The rest of the line is the same for both calls, with codes as two
// upper-case hexadecimal digits.
TEST_F(HandlerMessagesTest, ShutdownAndLoggingRequestsOfTheParentAreLogged) {
  Call(gateway_protocol::ShutdownPayload(), MessageType::kShutdown);
  gateway_protocol::ParentDeviceLoggingRequestPayload logging;
  logging.unix_time = 1600000000;
  logging.log_level = 3;
  logging.main_code = 0x01;
  logging.subcode1 = 0x2A;
  logging.subcode2 = 0xFF;
  Call(logging, MessageType::kParentDeviceLoggingRequest);
  logging.log_level = 9;  // not a level: WARNING
  Call(logging, MessageType::kParentDeviceLoggingRequest);
  const std::string report =
      "[PARENT][" + LocalTime(1600000000) + "] Main: 0x01, Sub1: 0x2A, Sub2: 0xFF";
  EXPECT_THAT(log.Fresh(), ElementsAre("NOTICE: [PARENT] Going to shut down.", "ERR: " + report,
                                       "WARNING: " + report));
}

// The reply carries the current time in both halves; only the log line depends on the sequence
// having ended. The clock is moved by 5 s in between so that a time remembered from the first
// request would fail the second check.
TEST_F(HandlerMessagesTest, TimeReplyIsTheWallClockAndClockAdjustedOnlyAfterTheSequence) {
  UnsentData unsent;
  handler.InitializationSequenceStarted();
  auto reply = handler.Handle(Header(MessageType::kTimeInfoRequest),
                              gateway_protocol::TimeInfoRequestPayload(), unsent);
  EXPECT_EQ(ManualClockSystem::kStart, reply.unix_time);
  EXPECT_THAT(log.Fresh(), IsEmpty());

  handler.InitializationSequenceEnded();
  fake->Advance(5);
  reply = handler.Handle(Header(MessageType::kTimeInfoRequest),
                         gateway_protocol::TimeInfoRequestPayload(), unsent);
  EXPECT_EQ(ManualClockSystem::kStart + 5, reply.unix_time);
  EXPECT_THAT(log.Fresh(), ElementsAre("INFO: [PARENT] Clock adjusted. " +
                                       LocalTime(ManualClockSystem::kStart + 5)));
}

TEST_F(HandlerMessagesTest, ChildNumberListComesFromTheChildDeviceSet) {
  UnsentData unsent;
  const auto reply = handler.Handle(Header(MessageType::kChildNumberListRequest),
                                    gateway_protocol::ChildNumberListRequestPayload(), unsent);
  EXPECT_EQ(16, reply.count);
  // 0xFFFF has sixteen bits set, one for each of the sixteen children counted above.
  EXPECT_EQ(0xFFFFull, reply.child_numbers);
}

// The first request for a child is silent and the second is logged as an update. Building the
// reply does not take the child off the pending queue; that happens in ChildDeviceConfigReplySent,
// so a reply that never goes out loses nothing.
TEST_F(HandlerMessagesTest, OnlyARepeatedConfigRequestInOneSequenceIsAnnouncedAsUpdate) {
  EndInitializationSequence();
  PushPendingConfig(5);  // configuration ID 0x00050002
  gateway_protocol::ChildDeviceConfigRequestPayload request;
  request.child_number = 5;
  UnsentData unsent;
  auto reply = handler.Handle(Header(MessageType::kChildDeviceConfigRequest), request, unsent);
  EXPECT_EQ(5, reply.child_number);
  EXPECT_EQ(0x00050002u, reply.config_id);
  EXPECT_EQ(7u, reply.registers.size());
  EXPECT_TRUE(children.HasPendingConfig());  // until the reply is written
  handler.ChildDeviceConfigReplySent(reply);
  EXPECT_FALSE(children.HasPendingConfig());  // fetched
  EXPECT_THAT(log.Fresh(), IsEmpty());

  // The child is no longer pending, yet the request is still answered, and the logged ID is the
  // one fetched before. What makes this an update is the repetition, not a new configuration.
  reply = handler.Handle(Header(MessageType::kChildDeviceConfigRequest), request, unsent);
  EXPECT_THAT(log.Fresh(), ElementsAre("NOTICE: [PARENT] The configuration of child device will "
                                       "update. Child no.: 05, Config ID: 0x00050002"));

  // A new sequence makes the next request silent again, although this child has already been asked
  // for twice.
  handler.InitializationSequenceStarted();  // the parent device starts over
  handler.Handle(Header(MessageType::kChildDeviceConfigRequest), request, unsent);
  EXPECT_THAT(log.Fresh(), IsEmpty());
}

// The two messages mark two stages of one configuration: the parent device taking it is recorded
// as state 1, the child applying it as state 3. Both carry only the configuration ID, whose upper
// half is the child number: 0x00030002 belongs to child 3.
TEST_F(HandlerMessagesTest, AcceptancesAreLoggedAndRecordedInTheDatabase) {
  PushPendingConfig(3);  // configuration ID 0x00030002
  gateway_protocol::ParentDeviceAcceptedChildDeviceConfigPayload taken;
  taken.config_id = 0x00030002;
  Call(taken, MessageType::kParentDeviceAcceptedChildDeviceConfig);
  gateway_protocol::ChildDeviceAcceptedConfigPayload applied;
  applied.config_id = 0x00030002;
  applied.result = 0;
  Call(applied, MessageType::kChildDeviceAcceptedConfig);
  EXPECT_THAT(log.Fresh(),
              ElementsAre("NOTICE: [PARENT] New configuration of child device received. "
                          "Config ID: 0x00030002",
                          "NOTICE: [PARENT] Updating configuration of child device is completed. "
                          "Config ID: 0x00030002, Result: 000"));
  EXPECT_THAT(database.calls(), ElementsAre("config 00030002 state 1", "config 00030002 state 3"));
}

TEST_F(HandlerMessagesTest, ChildReportsNameTheChildOrChildZeroForAnUnknownNode) {
  // The join ties node 0x21 to child 4 behind repeater 3, which is where the later report gets
  // "CHILD:04" and "Via Repeater 03" from.
  Call(Joined(0x21, "SN000000000001", 4, 3), MessageType::kChildDeviceJoined);
  // Drops the lines the join itself logged, so that the exact match below sees the reports alone.
  log.Fresh();
  gateway_protocol::ChildDeviceErrorPayload error;
  error.node_id = 0x21;
  error.unix_time = 1600000000;
  error.main_code = 0x10;
  error.subcode = 0x02;
  Call(error, MessageType::kChildDeviceError);
  // Without a join there is no child number or repeater to look up: the report is still logged, as
  // child 00 and without the repeater part.
  error.node_id = 0x55;  // never joined
  Call(error, MessageType::kChildDeviceError);
  gateway_protocol::ChildDeviceLoggingRequestPayload logging;
  logging.node_id = 0x55;
  logging.unix_time = 1600000000;
  logging.log_level = 9;  // not a level: WARNING
  logging.main_code = 0x01;
  logging.subcode = 0x00;
  Call(logging, MessageType::kChildDeviceLoggingRequest);
  const std::string time = LocalTime(1600000000);
  EXPECT_THAT(
      log.Fresh(),
      ElementsAre(
          "ERR: [CHILD:04][" + time + "] Main: 0x10, Sub: 0x02, Node type: sensor, Via Repeater 03",
          "ERR: [CHILD:00][" + time + "] Main: 0x10, Sub: 0x02, Node type: sensor",
          "WARNING: [CHILD:00][" + time + "] Main: 0x01, Sub: 0x00, Node type: sensor"));
}

// A failed conversion must not swallow the report. The failure is logged first, then the report
// itself with dashes in place of the time.
TEST_F(HandlerMessagesTest, ATimeThatCannotBeConvertedIsShownAsDashes) {
  gateway_protocol::ChildDeviceErrorPayload error;
  error.unix_time = -1;
  error.main_code = 0x01;
  Call(error, MessageType::kChildDeviceError);
  EXPECT_THAT(log.Fresh(),
              ElementsAre("ERR: failed to convert unix time to local time: negative unix time",
                          "ERR: [CHILD:00][----/--/-- --:--:--] Main: 0x01, Sub: 0x00, "
                          "Node type: sensor"));
}

// Values are printed in decimal, in the order of the assignments: node 0x21 becomes 33, and
// configuration ID 0x00030001 becomes 3 * 65536 + 1 = 196609.
TEST_F(HandlerMessagesTest, ChildDeviceStateIsLoggedEveryTime) {
  gateway_protocol::ChildDeviceStatePayload state;
  state.child_number = 3;
  state.node_id = 0x21;
  state.online = 1;
  state.last_rssi = -70;
  state.tx_power_dbm = 13;
  state.last_unix_timestamp = 1600000000;
  state.current_config_id = 0x00030001;
  state.next_config_id = 0x00030002;
  Call(state, MessageType::kChildDeviceState);
  EXPECT_THAT(log.Fresh(), ElementsAre("INFO: 2C: 3, 33, 1, -70, 13, 1600000000, 196609, 196610"));
}

TEST_F(HandlerMessagesTest, VerboseWritesOneLineForEveryMessage) {
  handler.set_verbose(true);
  Call(gateway_protocol::InterruptPayload(), MessageType::kInterrupt);
  Call(ParentInfo("PD000000000001"), MessageType::kParentDeviceInfo);
  gateway_protocol::ParentDeviceLoggingRequestPayload logging;
  logging.unix_time = 1600000000;
  logging.log_level = 6;
  logging.main_code = 1;
  logging.subcode1 = 2;
  logging.subcode2 = 3;
  Call(logging, MessageType::kParentDeviceLoggingRequest);
  UnsentData unsent;
  handler.Handle(Header(MessageType::kChildNumberListRequest),
                 gateway_protocol::ChildNumberListRequestPayload(), unsent);
  auto joined = Joined(0x21, "SN000000000001", 4, 3);
  // Filled in so that the list at the end of the joined line has something to show.
  joined.option_sensor_ids = {gateway_protocol::SensorId::kAdxl343,
                              gateway_protocol::SensorId::kTmp117};
  Call(joined, MessageType::kChildDeviceJoined);
  gateway_protocol::ChildDeviceStatePayload state;
  state.child_number = 4;
  Call(state, MessageType::kChildDeviceState);
  // 0x03 combines the bits 0x01 and 0x02 that mark the first and the last part, so this single
  // message is a whole reading. Its registers are logged as the raw text received: 3412 keeps its
  // byte order, although its value is 0x1234.
  SensorData(7, SensorDataPart(0x21, 0x03, 1600000000, {RawRegister("3412"), RssiRegister("C4")}));
  // Fresh hands out each line once, so the lines are kept here to be searched repeatedly.
  const std::vector<std::string> lines = log.Fresh();
  // Each entry must equal a whole logged line, but other lines may stand between them and their
  // order is not checked. Of the child state's block, only the heading and two fields are looked
  // for.
  for (const char* line : {
           "INFO: 02(Interrupt)",
           "INFO: 08(ParentDeviceInfo): 2, 3.4, ABCD, 5, PD000000000001",
           "INFO: 09(ParenteviceLoggingRequest): 1600000000, 6, 01, 02, 03",
           "INFO: 20(ChildNumberListReply)",
           "INFO: 28(ChildDeviceJoined): 33, SN000000000001, 1.2, 4, 0, (3)2, (1,5)",
           "INFO: 2C(ChildDeviceState):",
           "    child number            : 4",
           "    next configuration id   : 0",
           "INFO: 80(SensorData): 33, 3, 1600000000",
           "INFO: Sensor register: 0, 9(unknown), 0, 3412",
           "INFO: Sensor register: 0, 0(child-device), FF, C4",
       }) {
    EXPECT_THAT(lines, Contains(line));
  }
  // Shows that the flag takes effect from the next message on, in both directions, without a new
  // handler.
  handler.set_verbose(false);
  Call(gateway_protocol::InterruptPayload(), MessageType::kInterrupt);
  EXPECT_THAT(log.Fresh(), Not(Contains("INFO: 02(Interrupt)")));
}

}  // namespace
}  // namespace tessaro_sensor_agent
