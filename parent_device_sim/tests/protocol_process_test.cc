// The simulator against a scripted agent: negotiation, the initialisation
// sequence, joins, readings, resends, and the reactions to the agent's
// announcements.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "parent_device_sim/network_layout.h"
#include "parent_device_sim/tests/agent_conversion.h"
#include "parent_device_sim/tests/simulator_fixture.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gp::MessageType;

// Follows the start-up sequence line by line: introduction, time, child number list, one
// configuration request per listed child, then the joins. Next is used throughout the first part,
// so an extra line in between fails the test.
TEST_F(SimulatorTest, NegotiatesThenAsksForTimeChildNumbersAndEveryListedConfiguration) {
  Start({"--children", "5", "--serial-number", "TESTPARENT0042", "--pan-id", "0x4321",
         "--channel-group", "7", "--firmware-version", "3.4"});
  // The agent lists six children while only five are simulated. Configurations are fetched for the
  // six listed numbers, but only five children join.
  agent().child_numbers = {1, 2, 3, 4, 5, 6};

  auto first = agent().Next(3000);
  ASSERT_TRUE(first) << simulator().Log();
  ASSERT_EQ(first->type(), MessageType::kParentDeviceInfo);
  const auto info = DecodePayload<gp::ParentDeviceInfoPayload>(*first);
  EXPECT_EQ(info.protocol_version, 2);
  EXPECT_EQ(info.firmware_version_major, 3);
  EXPECT_EQ(info.firmware_version_minor, 4);
  EXPECT_EQ(info.pan_id, 0x4321);
  EXPECT_EQ(info.channel_group_number, 7);
  EXPECT_EQ(info.serial_number, "TESTPARENT0042");
  agent().Serve(*first);

  std::vector<MessageType> expected = {MessageType::kTimeInfoRequest,
                                       MessageType::kChildNumberListRequest};
  for (int child = 1; child <= 6; ++child)
    expected.push_back(MessageType::kChildDeviceConfigRequest);
  unsigned char sequence = first->header.sequence_number;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto request = agent().Next(2000);
    ASSERT_TRUE(request) << i;
    EXPECT_EQ(request->type(), expected[i]) << i;
    // The numbers continue from the introduction without a gap. The counter is an unsigned char,
    // so it wraps from 255 to 0 as the protocol's one-byte field does.
    EXPECT_EQ(request->header.sequence_number, ++sequence) << i;
    if (request->type() == MessageType::kChildDeviceConfigRequest) {
      // Entries 0 and 1 are the time and list requests, so entry 2 asks for child 1 and entry 7
      // for child 6.
      EXPECT_EQ(DecodePayload<gp::ChildDeviceConfigRequestPayload>(*request).child_number, i - 1);
    }
    agent().Serve(*request);
  }

  // Then the children join, in child-number order; node ID = child + 100.
  const std::vector<Request> joins = ServeUntilJoined(5);
  ASSERT_EQ(joins.size(), 5u);
  for (unsigned int i = 0; i < joins.size(); ++i) {
    const auto joined = DecodePayload<gp::ChildDeviceJoinedPayload>(joins[i]);
    const unsigned int child = i + 1;
    EXPECT_EQ(joined.child_number, child);
    EXPECT_EQ(joined.node_id, child + 100);
    EXPECT_EQ(joined.serial_number, ChildSerialNumber(static_cast<unsigned char>(child)));
    // Groups of four: direct, direct, repeater, behind the repeater.
    EXPECT_EQ(joined.node_type, child == 3 ? gp::NodeType::kRepeater : gp::NodeType::kSensor);
    // Child 4 is reached through repeater 3. Child 5 opens the next group of four and is direct
    // again, so 0 stands for no repeater.
    EXPECT_EQ(joined.repeater_child_number, child == 4 ? 3 : 0);
  }
}

// What a child device indoors at rest reports.
const std::map<std::string, std::pair<double, double>> kPlausible = {
    {"temperature-value", {5.0, 40.0}},
    {"humidity-value", {5.0, 95.0}},
    {"illuminance-value", {0.0, 2000.0}},
    {"acceleration-x-axis-value", {-0.5, 0.5}},
    {"acceleration-y-axis-value", {-0.5, 0.5}},
    {"acceleration-z-axis-value", {9.3, 10.3}},
    {"battery-voltage", {2.5, 3.6}},
    {"rssi", {-100.0, -20.0}},
    {"lqi", {0.0, 255.0}},
};

TEST_F(SimulatorTest, ReadingsCarryPlausibleRawRegistersOfEveryChip) {
  Start({"--event-rate", "20"});
  ServeUntilJoined(4);
  std::map<std::string, int> seen;
  // Kept per node, because the parts of different children may alternate. A node not seen before
  // starts as false, so its first message must carry the first-part flag.
  std::map<unsigned char, bool> in_reading;  // a first part came, no last part yet
  int readings = 0;
  while (readings < 40) {
    auto request = agent().ServeUntilType(MessageType::kSensorData, 3000);
    ASSERT_TRUE(request) << simulator().Log();
    agent().Serve(*request);
    const auto data = DecodePayload<gp::SensorDataPayload>(*request);
    ASSERT_GE(data.node_id, 101);
    ASSERT_LE(data.node_id, 104);
    EXPECT_EQ(data.flags & gp::kSensorDataOffline, 0);
    // Parts of a reading: first, (middle), last, never interleaved wrongly.
    EXPECT_EQ((data.flags & gp::kSensorDataFirstPart) != 0, !in_reading[data.node_id]);
    // A message with both flags is a complete reading and leaves the node closed. Without the
    // last-part flag the node stays open, and its next message must not claim to be a first part.
    in_reading[data.node_id] = (data.flags & gp::kSensorDataLastPart) == 0;
    if (!in_reading[data.node_id]) ++readings;
    // The time stamps are real wall-clock time; five seconds leave room for a slow machine and the
    // wait on the line.
    EXPECT_NEAR(static_cast<double>(data.unix_time), static_cast<double>(time(nullptr)), 5.0);
    for (const gp::SensorRegister& reg : data.registers) {
      std::vector<ConvertedValue> values;
      // A register that the agent's proxies reject throws here and fails the test with the type of
      // error named.
      ASSERT_NO_THROW(values = ConvertAsTheAgent(reg));
      for (const ConvertedValue& v : values) {
        ++seen[v.type];
        const auto range = kPlausible.find(v.type);
        // Types without a range, such as event and calibration values, are only counted.
        if (range == kPlausible.end()) continue;
        EXPECT_GE(v.value, range->second.first) << v.type;
        EXPECT_LE(v.value, range->second.second) << v.type;
      }
    }
  }
  for (const char* type :
       {"rssi", "battery-voltage", "temperature-value", "humidity-value", "illuminance-value",
        "acceleration-z-axis-value", "magnetic-field-detection-value",
        "temperature-adjustment-1-value", "lqi"}) {
    // The index operator yields 0 for a type that never came, so a missing type shows up as a
    // failed comparison.
    EXPECT_GT(seen[type], 0) << type;
  }
}

TEST_F(SimulatorTest, ANackOrSilenceMakesItResendTheSameLineUntilItGivesUp) {
  Start({"--max-resends", "2"});
  ServeUntilJoined(4);
  auto request = agent().Next(2000);
  ASSERT_TRUE(request);
  // As the agent does for a damaged line: Nack with the last good number.
  agent().Nack(static_cast<unsigned char>(request->header.sequence_number - 1), 0x01);
  // The wait is shorter than the reply time-out, so a line arriving now was caused by the Nack.
  auto resent = agent().Next(150);  // before the reply time-out
  ASSERT_TRUE(resent);
  EXPECT_EQ(resent->text, request->text);
  const long long before = MonotonicMilliseconds();
  auto again = agent().Next(1000);  // no reply: the time-out resends
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, request->text);
  // The second resend must come from the time-out instead. Without this lower bound, a simulator
  // that resends at once would pass as well.
  EXPECT_GE(MonotonicMilliseconds() - before, 150);
  // Two resends were allowed: after the next time-out the request is given
  // up, and the next request has the next sequence number.
  auto next = agent().Next(1000);
  ASSERT_TRUE(next);
  EXPECT_NE(next->text, request->text);
  // The sum is computed as an int, so the cast is needed to compare 255 + 1 as 0, the number that
  // follows on the line.
  EXPECT_EQ(next->header.sequence_number,
            static_cast<unsigned char>(request->header.sequence_number + 1));
  EXPECT_NE(simulator().Log().find("given up"), std::string::npos);
}

// The result is passed on the command line as text and must come back as a number; applied tells
// whether the new interval should take effect.
struct ConfigurationCase {
  const char* result;
  bool applied;
};

// Found by googletest through the parameter's namespace, so that failures show the result code
// instead of raw bytes.
void PrintTo(const ConfigurationCase& c, std::ostream* out) { *out << "result " << c.result; }

class ConfigurationTest : public SimulatorTest,
                          public ::testing::WithParamInterface<ConfigurationCase> {};

// Follows one configuration all the way: the agent announces it in a reply, the parent device
// fetches it and reports it accepted, then the child reports its result, and finally the rate of
// readings shows whether it was applied.
TEST_P(ConfigurationTest, AnnouncedConfigurationIsFetchedAcceptedAndApplied) {
  // 180 s interval at speed 100: a reading of child 2 every 1.8 s.
  Start({"--speed", "100", "--config-delay", "0.05", "--config-result", GetParam().result});
  ServeUntilJoined(4);
  auto carrier = agent().Next(3000);
  ASSERT_TRUE(carrier);
  // The announcement has no message of its own; it rides in the header of the reply to whatever
  // line came next, here naming child 2.
  agent().Serve(*carrier, gp::UnsentData{gp::kUnsentChildDeviceConfig, 2});

  auto fetch = agent().ServeUntilType(MessageType::kChildDeviceConfigRequest, 2000);
  ASSERT_TRUE(fetch) << simulator().Log();
  EXPECT_EQ(DecodePayload<gp::ChildDeviceConfigRequestPayload>(*fetch).child_number, 2);
  gp::ChildDeviceConfigReplyPayload configuration;
  configuration.child_number = 2;
  configuration.config_id = 0x00020005;
  // At speed 100 an interval of 10000 ms passes in 100 ms of real time.
  configuration.registers = ConfigurationWithInterval(10000);  // 0.1 s here
  std::string payload;
  WriteData(payload, configuration);
  // Answered by hand, because this request must get the configuration built above with its own id.
  agent().Reply(*fetch, MessageType::kChildDeviceConfigReply, payload);

  auto parent_accepted = agent().Next(2000);
  ASSERT_TRUE(parent_accepted);
  // The parent device's acceptance must be the very next line, before any reading. The child's,
  // further down, comes after the configured delay, so other lines may be served in between.
  ASSERT_EQ(parent_accepted->type(), MessageType::kParentDeviceAcceptedChildDeviceConfig);
  EXPECT_EQ(
      DecodePayload<gp::ParentDeviceAcceptedChildDeviceConfigPayload>(*parent_accepted).config_id,
      0x00020005u);
  agent().Ack(*parent_accepted);

  auto child_accepted = agent().ServeUntilType(MessageType::kChildDeviceAcceptedConfig, 2000);
  ASSERT_TRUE(child_accepted);
  const auto result = DecodePayload<gp::ChildDeviceAcceptedConfigPayload>(*child_accepted);
  EXPECT_EQ(result.config_id, 0x00020005u);
  EXPECT_EQ(std::to_string(result.result), GetParam().result);
  agent().Ack(*child_accepted);

  // Readings of child 2 (node 102) in the next 1.5 s: about 15 at the new
  // interval, at most 2 at the old one.
  int readings = 0;
  const long long end = MonotonicMilliseconds() + 1500;
  while (MonotonicMilliseconds() < end) {
    // The wait is what is left of the 1.5 s, so the loop ends on time even if no reading comes.
    auto data = agent().ServeUntilType(MessageType::kSensorData,
                                       static_cast<int>(end - MonotonicMilliseconds()));
    if (!data) break;
    agent().Serve(*data);
    const auto payload_read = DecodePayload<gp::SensorDataPayload>(*data);
    // Only the last part is counted, so a reading split over several messages counts once.
    if (payload_read.node_id == 102 && (payload_read.flags & gp::kSensorDataLastPart) != 0) {
      ++readings;
    }
  }
  // The bounds lie well apart: at least 5 of about 15 readings if applied, at most 2 if the old
  // 1.8 s interval still runs. This tolerates delays on a busy machine.
  if (GetParam().applied) {
    EXPECT_GE(readings, 5);
  } else {
    EXPECT_LE(readings, 2);
  }
}

// Result 0 means the child took the configuration over. With result 2 the messages are the same,
// but the child keeps its old interval.
INSTANTIATE_TEST_SUITE_P(Results, ConfigurationTest,
                         ::testing::Values(ConfigurationCase{"0", true},
                                           ConfigurationCase{"2", false}),
                         [](const ::testing::TestParamInfo<ConfigurationCase>& param_info) {
                           // Gives the cases the readable names Result0 and Result2; googletest
                           // allows only letters, digits and underscores here.
                           return std::string("Result") + param_info.param.result;
                         });

TEST_F(SimulatorTest, AnnouncedShutdownIsAnsweredWithShutdownAndThenSilence) {
  Start();
  ServeUntilJoined(4);
  auto carrier = agent().Next(2000);
  ASSERT_TRUE(carrier);
  // The shutdown is announced in the header of an ordinary reply, like a configuration, with 0 as
  // the child number because it concerns no single child.
  agent().Serve(*carrier, gp::UnsentData{gp::kUnsentShutdown, 0});
  auto shutdown = agent().Next(1000);
  ASSERT_TRUE(shutdown);
  EXPECT_EQ(shutdown->type(), MessageType::kShutdown);
  // Without the Ack the simulator would resend the shutdown, and the silence checked next would
  // not hold.
  agent().Ack(*shutdown);
  EXPECT_FALSE(agent().Next(500));
}

}  // namespace
}  // namespace tessaro_sensor_agent::parent_device_sim
