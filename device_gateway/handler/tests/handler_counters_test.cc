// The default handler counts what it made of the requests, and what it
// heard of each child device, at the place each event happens.
#include <cmath>
#include <limits>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/handler/tests/handler_messages_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using gateway_protocol::MessageType;
using gateway_protocol::Read;

constexpr unsigned char kNode = 0x21;
constexpr unsigned char kChild = 4;
// Bits that are combined in one flags value: 0x01 | 0x02 = 0x03 marks a reading that is complete
// in a single part, and adding 0x04 gives 0x07 for one the parent device had kept.
constexpr unsigned char kFirst = 0x01;
constexpr unsigned char kLast = 0x02;
constexpr unsigned char kOffline = 0x04;

// The only register in these tests that is expected to raise the event count.
gateway_protocol::SensorRegister BatteryAlertRegister() { return Register(0x0000, 0x01, ""); }

class HandlerCountersTest : public HandlerMessagesTest {
 protected:
  // The counters member has its initializer run before this body, so the handler gets a real
  // object. The handler writes to it and the tests read the same object.
  HandlerCountersTest() { handler.set_health_counters(counters); }

  const HandlerCounters& handler_counts() const { return counters->handler; }
  const ChildCounters& child() const { return counters->children[kChild]; }

  std::shared_ptr<HealthCounters> counters = std::make_shared<HealthCounters>();
};

// Five readings take different paths: one in two parts, one kept upload, one that fails to convert
// and one from an unknown node, with the first part of the split reading checked on its own. Only
// the split reading and the upload add to the reading count, hence 2.
TEST_F(HandlerCountersTest, ReadingsEventsUploadsAndFailuresAreCounted) {
  Call(Joined(kNode, "SN000000000001", kChild), MessageType::kChildDeviceJoined);
  // "C4" is 0xC4 = 196, which as a signed byte is 196 - 256 = -60, the rssi expected below.
  SensorData(1, SensorDataPart(kNode, kFirst, 1600000001, {RssiRegister("C4")}));
  EXPECT_EQ(Read(handler_counts().readings), 0u);  // a reading counts once it is whole
  // "2C01" with the low byte first is 0x012C = 300, expected below as 3.0 volts.
  SensorData(2, SensorDataPart(kNode, kLast, 1600000002,
                               {BatteryRegister("2C01"), BatteryAlertRegister()}));
  SensorData(3, SensorDataPart(kNode, kFirst | kLast | kOffline, 1500000000, {RawRegister("01")}));
  // The conversion error reaches the caller, and the failure is counted all the same; the reading
  // is neither counted nor queued.
  EXPECT_THROW(SensorData(4, SensorDataPart(kNode, kFirst | kLast, 1600000004, {BrokenRegister()})),
               gateway_protocol::Error);
  // Node 77 never joined, so there is no child to credit: the data goes into the unknown count and
  // does not reach the queue.
  SensorData(5, SensorDataPart(77, kFirst | kLast, 1600000005, {RawRegister("01")}));

  EXPECT_EQ(Read(handler_counts().readings), 2u);
  EXPECT_EQ(Read(handler_counts().offline_uploads), 1u);
  EXPECT_EQ(Read(handler_counts().events), 1u);
  EXPECT_EQ(Read(handler_counts().failed_conversions), 1u);
  EXPECT_EQ(Read(handler_counts().unknown_child_data), 1u);
  EXPECT_EQ(Read(child().readings), 2u);
  EXPECT_EQ(child().last_rssi.load(), -60);
  EXPECT_DOUBLE_EQ(child().last_battery_voltage.load(), 3.0);
  EXPECT_EQ(TakeQueued(queue).size(), 3u);  // the join and the two readings
}

// The second reading carries neither value, and the stored ones must survive it instead of being
// reset.
TEST_F(HandlerCountersTest, AReadingWithoutRssiOrBatteryKeepsTheLastOnes) {
  Call(Joined(kNode, "SN000000000001", kChild), MessageType::kChildDeviceJoined);
  SensorData(1, SensorDataPart(kNode, kFirst | kLast, 1600000001,
                               {RssiRegister("C4"), BatteryRegister("2C01")}));
  SensorData(2, SensorDataPart(kNode, kFirst | kLast, 1600000002, {RawRegister("01")}));
  EXPECT_EQ(child().last_rssi.load(), -60);
  EXPECT_DOUBLE_EQ(child().last_battery_voltage.load(), 3.0);
}

TEST_F(HandlerCountersTest, TheOnlineStateAndLastHeardFollowTheChildsMessages) {
  EXPECT_EQ(child().online.load(), ChildCounters::kUnknown);
  EXPECT_EQ(Read(child().last_heard), gateway_protocol::kNever);
  Call(Joined(kNode, "SN000000000001", kChild), MessageType::kChildDeviceJoined);
  EXPECT_EQ(child().online.load(), ChildCounters::kOnline);
  const std::int64_t joined_at = Read(child().last_heard);
  EXPECT_NE(joined_at, gateway_protocol::kNever);

  fake->Advance(5);
  gateway_protocol::ChildDeviceOfflinedPayload offline;
  // This message names only the node id, while the counters are indexed by child number; the
  // earlier join supplies the link between the two.
  offline.node_id = kNode;
  Call(offline, MessageType::kChildDeviceOfflined);
  EXPECT_EQ(child().online.load(), ChildCounters::kOffline);
  // Last heard is in nanoseconds, so the 5 s advance shows as 5000000000. The offline report moves
  // it too.
  EXPECT_EQ(Read(child().last_heard) - joined_at, 5000000000);

  // Data the parent device kept while the child was away says nothing of
  // now; a live reading brings it back.
  SensorData(1, SensorDataPart(kNode, kFirst | kLast | kOffline, 1500000000, {RawRegister("01")}));
  EXPECT_EQ(child().online.load(), ChildCounters::kOffline);
  SensorData(2, SensorDataPart(kNode, kFirst | kLast, 1600000002, {RawRegister("01")}));
  EXPECT_EQ(child().online.load(), ChildCounters::kOnline);

  // A state report names the child by its number and can set the online state by itself: it
  // overrides the live reading just before it.
  gateway_protocol::ChildDeviceStatePayload state;
  state.child_number = kChild;
  state.online = 0;
  Call(state, MessageType::kChildDeviceState);
  EXPECT_EQ(child().online.load(), ChildCounters::kOffline);
}

TEST_F(HandlerCountersTest, TheLastAcceptanceStateIsReportedWithTheJoinedDevice) {
  EXPECT_TRUE(children.GetJoinedDevices().empty());  // configured, never joined
  Call(Joined(kNode, "SN000000000001", kChild), MessageType::kChildDeviceJoined);
  auto joined = children.GetJoinedDevices();
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].child_number, kChild);
  EXPECT_EQ(joined[0].serial_number, "SN000000000001");
  EXPECT_EQ(joined[0].config_state, kConfigStateUnknown);

  // The id is taken from the set's own reply, so the two acceptances below refer to the
  // configuration this child really has.
  const unsigned int config_id = children.GetChildDeviceConfigReplyPayload(kChild).config_id;
  gateway_protocol::ParentDeviceAcceptedChildDeviceConfigPayload parent;
  parent.config_id = config_id;
  Call(parent, MessageType::kParentDeviceAcceptedChildDeviceConfig);
  EXPECT_EQ(children.GetJoinedDevices()[0].config_state, kConfigStateWaiting);
  gateway_protocol::ChildDeviceAcceptedConfigPayload accepted;
  accepted.config_id = config_id;
  // Result 1 is expected to end as failed, after the parent device's acceptance had moved the
  // state from unknown to waiting.
  accepted.result = 1;
  Call(accepted, MessageType::kChildDeviceAcceptedConfig);
  EXPECT_EQ(children.GetJoinedDevices()[0].config_state, kConfigStateFailed);
}

}  // namespace
}  // namespace tessaro_sensor_agent
