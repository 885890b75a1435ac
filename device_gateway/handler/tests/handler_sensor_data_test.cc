// The default handler's child-device messages that reach the applications:
// joins and offline notices (child-detection messages) and readings put
// together from their parts.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/handler/tests/handler_messages_fixture.h"

namespace tessaro_sensor_agent {
namespace {

namespace service = tessaro_sensor_grpc_service;
using gateway_protocol::MessageType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands for "no signal strength known". The lowest int cannot be mistaken for a real reading such
// as -60.
constexpr int kNoRssi = std::numeric_limits<int>::min();
// Decimal 33, the number that the expected log lines show for this node.
constexpr unsigned char kNode = 0x21;
// The flags of a part are combined with OR: 0x01 opens a reading, 0x00 continues it, 0x02 closes
// it, and 0x03 is a whole reading in one part. Adding kOffline gives 0x07.
constexpr unsigned char kFirst = 0x01;
constexpr unsigned char kLast = 0x02;
constexpr unsigned char kOffline = 0x04;

// The raw values of the `data` entries (sensors without proxy).
std::vector<unsigned long long> RawValues(const service::SensorDataMessage& message) {
  std::vector<unsigned long long> values;
  for (const service::SensorData& data : message.data()) values.push_back(data.uint_value());
  return values;
}

// Begins each test with one known child: node 33, serial SN000000000001, child number 4. Sensor
// data and offline notices carry only the node ID, so the serial and child number expected in the
// messages come from this join.
class HandlerChildrenTest : public HandlerMessagesTest {
 protected:
  HandlerChildrenTest() {
    Call(Joined(kNode, "SN000000000001", 4), MessageType::kChildDeviceJoined);
    // Empties the queue and the log of the join's own traces, so that a test counts only what it
    // causes. The database's record of the join stays and shows up in database.calls().
    TakeQueued(queue);
    log.Fresh();
  }
};

// The ASSERT below leaves only this helper when it fails; the calling test goes on with its next
// statement.
void ExpectChildDetection(const service::SensorDataMessage& message, bool detected) {
  EXPECT_EQ(service::SENSOR_DATA_FEATURE_CHILD_DETECTION, message.feature());
  EXPECT_EQ(ManualClockSystem::kStart, message.timestamp());  // the gateway's clock
  EXPECT_EQ(kNoRssi, message.rssi());
  // NaN is unequal even to itself, so an equality check could not be used here.
  EXPECT_TRUE(std::isnan(message.battery_voltage()));
  EXPECT_EQ(0, message.data_size());
  // Must hold before events(0) is read, since that index is out of range in an empty list.
  ASSERT_EQ(1, message.events_size());
  const service::SensorEvent& event = message.events(0);
  EXPECT_EQ(service::SENSOR_DEVICE_CLASS_CHILD_DEVICE, event.sensor().device_class());
  EXPECT_EQ(service::SENSOR_DEVICE_PRODUCT_ID_CHILD_DEVICE, event.sensor().product_id());
  EXPECT_EQ(0u, event.sensor().endpoint_address());
  EXPECT_EQ(service::SENSOR_EVENT_TYPE_CHILD_DETECTION, event.type());
  EXPECT_EQ(service::SENSOR_EVENT_VALUE_TYPE_DETECTION, event.value_type());
  EXPECT_EQ(detected, event.detection_event_value().detected());
}

// Covers a sensor that joined directly and a repeater, child 2, that joined through repeater 3.
// Each join must give one log line, one database record and one queued message, in the order of
// the calls.
TEST_F(HandlerMessagesTest, AJoinIsLoggedRecordedAndAnnouncedToTheApplications) {
  Call(Joined(0x21, "SN000000000001", 1), MessageType::kChildDeviceJoined);
  auto repeater = Joined(0x22, "SN000000000002", 2, 3);
  repeater.node_type = gateway_protocol::NodeType::kRepeater;
  Call(repeater, MessageType::kChildDeviceJoined);
  // The number in brackets is the message's timestamp. Both joins expect the same text because the
  // clock is not moved between them.
  const std::string pushed = "DEBUG: Push child onlined event message(1700000000) to queue";
  EXPECT_THAT(log.Fresh(),
              ElementsAre("NOTICE: [PARENT] A child device joined. Node ID: 33, Serial: "
                          "SN000000000001, Child no.: 01, Node type: sensor",
                          pushed,
                          "NOTICE: [PARENT] A child device joined. Node ID: 34, Serial: "
                          "SN000000000002, Child no.: 02, Node type: repeater, Via Repeater 03",
                          pushed));
  EXPECT_THAT(database.calls(),
              ElementsAre("child SN000000000001 online", "child SN000000000002 online"));
  const auto messages = TakeQueued(queue);
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ("SN000000000001", messages[0]->serial_number());
  EXPECT_EQ(1, messages[0]->child_number());
  EXPECT_EQ(service::NODE_TYPE_SENSOR, messages[0]->node_type());
  // Zero means that the child joined without a repeater; the second message has 3 here.
  EXPECT_EQ(0, messages[0]->repeater_child_number());
  ExpectChildDetection(*messages[0], true);
  EXPECT_EQ(service::NODE_TYPE_REPEATER, messages[1]->node_type());
  EXPECT_EQ(3, messages[1]->repeater_child_number());
  ExpectChildDetection(*messages[1], true);
}

// The notice holds just the node ID, so serial SN000000000001 and child number 4 in the message
// prove that the handler looked them up from the earlier join.
TEST_F(HandlerChildrenTest, OfflineNoticeOfAKnownNodeIsAnnouncedButNotRecorded) {
  gateway_protocol::ChildDeviceOfflinedPayload offline;
  offline.node_id = kNode;
  Call(offline, MessageType::kChildDeviceOfflined);
  EXPECT_THAT(log.Fresh(),
              ElementsAre("NOTICE: [PARENT] The child device is going to offline. Child no.: 04",
                          "DEBUG: Push child offlined event message(1700000000) to queue"));
  const auto messages = TakeQueued(queue);
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("SN000000000001", messages[0]->serial_number());
  EXPECT_EQ(4, messages[0]->child_number());
  ExpectChildDetection(*messages[0], false);
  EXPECT_THAT(database.calls(), ElementsAre("child SN000000000001 online"));  // the join only
}

TEST_F(HandlerChildrenTest, OfflineNoticeOfAnUnknownNodeIsOnlyLogged) {
  gateway_protocol::ChildDeviceOfflinedPayload offline;
  // No child joined with this node ID, so there is no serial or child number to build a message
  // from.
  offline.node_id = 99;
  Call(offline, MessageType::kChildDeviceOfflined);
  EXPECT_THAT(log.Fresh(), ElementsAre("WARNING: unknown child device: 99"));
  EXPECT_THAT(TakeQueued(queue), IsEmpty());
}

TEST_F(HandlerChildrenTest, AReadingSplitOverThreePartsBecomesOneMessage) {
  // One signed byte: 0xC4 is 196, and 196 - 256 gives the -60 expected as rssi.
  SensorData(1, SensorDataPart(kNode, kFirst, 1600000001, {RssiRegister("C4")}));
  // The low byte comes first, so the bytes 34 12 are read as 0x1234.
  SensorData(2, SensorDataPart(kNode, 0x00, 1600000002, {RawRegister("3412")}));
  EXPECT_THAT(TakeQueued(queue), IsEmpty());
  // Low byte first again: 2C 01 is 0x012C, or 300, which becomes 3.0 volts in hundredths. The
  // closing flag of this part is what releases the message.
  SensorData(3, SensorDataPart(kNode, kLast, 1600000003, {BatteryRegister("2C01")}));
  EXPECT_THAT(log.Fresh(),
              ElementsAre("DEBUG: Received first sensor data(33)",
                          "DEBUG: Received sensor data(33)", "DEBUG: Received sensor data(33)",
                          "DEBUG: Push online sensor data message(1600000003) to queue"));
  const auto messages = TakeQueued(queue);
  ASSERT_EQ(1u, messages.size());
  const service::SensorDataMessage& message = *messages[0];
  EXPECT_EQ("SN000000000001", message.serial_number());
  EXPECT_EQ(4, message.child_number());
  // The reading takes the time of its last part, not the 1600000001 of its first.
  EXPECT_EQ(1600000003, message.timestamp());
  EXPECT_EQ(service::SENSOR_DATA_FEATURE_NONE, message.feature());
  EXPECT_EQ(-60, message.rssi());
  EXPECT_DOUBLE_EQ(3.0, message.battery_voltage());
  EXPECT_THAT(RawValues(message), ElementsAre(0x1234u));

  // One part that is first and last at once; the accumulator starts afresh.
  SensorData(4, SensorDataPart(kNode, kFirst | kLast, 1600000004, {RawRegister("0100")}));
  const auto single = TakeQueued(queue);
  ASSERT_EQ(1u, single.size());
  // Bytes 01 00 give 1. If the earlier reading had been kept, 0x1234 would stand in front of it.
  EXPECT_THAT(RawValues(*single[0]), ElementsAre(1u));
  EXPECT_EQ(kNoRssi, single[0]->rssi());  // no child-device register in it
  EXPECT_TRUE(std::isnan(single[0]->battery_voltage()));
}

// Only the number handled last is remembered. Of the sequence 5, 5, 6, 5 the second 5 is dropped
// and the other three parts are handled, although their content is the same, which leaves three
// messages.
TEST_F(HandlerChildrenTest, APartSentAgainUnderTheSameSequenceNumberIsHandledOnce) {
  const auto part = SensorDataPart(kNode, kFirst | kLast, 1600000001, {RawRegister("0100")});
  SensorData(5, part);
  log.Fresh();
  SensorData(5, part);
  EXPECT_THAT(log.Fresh(), ElementsAre("INFO: already handled"));
  SensorData(6, part);
  SensorData(5, part);  // after another number: a new part
  EXPECT_EQ(3u, TakeQueued(queue).size());
}

// A complete offline reading arrives between the two parts of an online one. With a shared
// accumulator its opening flag would discard the value 1, and the online message would hold 2
// alone.
TEST_F(HandlerChildrenTest, OfflineDataIsPutTogetherApartFromOnlineData) {
  SensorData(1, SensorDataPart(kNode, kFirst, 1600000001, {RawRegister("0100")}));
  SensorData(2,
             SensorDataPart(kNode, kFirst | kLast | kOffline, 1500000000, {RawRegister("0900")}));
  SensorData(3, SensorDataPart(kNode, kLast, 1600000003, {RawRegister("0200")}));
  EXPECT_THAT(
      log.Fresh(),
      ElementsAre("DEBUG: Received first sensor data(33)", "DEBUG: Received first sensor data(33)",
                  "DEBUG: Push offline sensor data message(1500000000) to queue",
                  "DEBUG: Received sensor data(33)",
                  "DEBUG: Push online sensor data message(1600000003) to queue"));
  const auto messages = TakeQueued(queue);
  // The offline message is first in the queue because its reading was complete before the online
  // one.
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ(service::SENSOR_DATA_FEATURE_LOGGER_DATA, messages[0]->feature());
  EXPECT_EQ(1500000000, messages[0]->timestamp());
  EXPECT_THAT(RawValues(*messages[0]), ElementsAre(9u));
  EXPECT_EQ(service::SENSOR_DATA_FEATURE_NONE, messages[1]->feature());
  EXPECT_THAT(RawValues(*messages[1]), ElementsAre(1u, 2u));
}

TEST_F(HandlerChildrenTest, SensorDataOfAnUnknownNodeIsOnlyLogged) {
  // The part is complete in itself, so it is the missing join and not a missing part that keeps a
  // message from being queued.
  SensorData(1, SensorDataPart(77, kFirst | kLast, 1600000001, {RawRegister("0100")}));
  EXPECT_THAT(log.Fresh(), ElementsAre("DEBUG: Received first sensor data(77)",
                                       "WARNING: unknown child device: 77"));
  EXPECT_THAT(TakeQueued(queue), IsEmpty());
}

TEST_F(HandlerChildrenTest, RecordsBeforeAConversionErrorJoinTheNextPartUnlessItStartsAgain) {
  SensorData(1, SensorDataPart(kNode, kFirst, 1600000001, {RawRegister("0100")}));
  // Registers are converted in order and stored as they go: the 2 ahead of the broken register is
  // kept even though the call throws.
  EXPECT_THROW(SensorData(2, SensorDataPart(kNode, 0x00, 1600000002,
                                            {RawRegister("0200"), BrokenRegister()})),
               gateway_protocol::Error);
  SensorData(3, SensorDataPart(kNode, kLast, 1600000003, {RawRegister("0300")}));
  auto messages = TakeQueued(queue);
  ASSERT_EQ(1u, messages.size());
  // 1 from the opening part, 2 from the part that threw and 3 from the closing part; the error did
  // not end the reading.
  EXPECT_THAT(RawValues(*messages[0]), ElementsAre(1u, 2u, 3u));

  EXPECT_THROW(SensorData(4, SensorDataPart(kNode, kFirst, 1600000004, {BrokenRegister()})),
               gateway_protocol::Error);
  SensorData(5, SensorDataPart(kNode, kFirst | kLast, 1600000005, {RawRegister("0500")}));
  messages = TakeQueued(queue);
  ASSERT_EQ(1u, messages.size());
  // The values 1, 2 and 3 went out with the earlier message and must not return here.
  EXPECT_THAT(RawValues(*messages[0]), ElementsAre(5u));
}

// Number 1 is used twice on purpose. If the last number were kept, the second part would be taken
// for a repeat and give no message; if the parts were kept, the values would be 1 and 2. The
// message also shows that the child is still known after the call.
TEST_F(HandlerChildrenTest, ClearStateForgetsPartsAndTheLastSequenceNumber) {
  SensorData(1, SensorDataPart(kNode, kFirst, 1600000001, {RawRegister("0100")}));
  handler.ClearState();
  SensorData(1, SensorDataPart(kNode, kLast, 1600000002, {RawRegister("0200")}));
  const auto messages = TakeQueued(queue);
  ASSERT_EQ(1u, messages.size());
  EXPECT_THAT(RawValues(*messages[0]), ElementsAre(2u));
}

TEST_F(HandlerChildrenTest, WithoutAQueueMessagesAreDropped) {
  // A null queue is allowed, and the complete reading sent meanwhile must not fail. Putting the
  // queue back afterwards shows that the message was not held for later delivery.
  handler.set_sensor_data_message_queue(nullptr);
  SensorData(1, SensorDataPart(kNode, kFirst | kLast, 1600000001, {RawRegister("0100")}));
  handler.set_sensor_data_message_queue(&queue);
  EXPECT_THAT(TakeQueued(queue), IsEmpty());
}

}  // namespace
}  // namespace tessaro_sensor_agent
