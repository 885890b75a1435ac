// The child device set: the device table from defaults and the database,
// the pending queue, configuration IDs through the life of a configuration,
// joins, node lookups and the conversion of sensor data.
#include "device_gateway/devices/child_device_set.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "device_gateway/devices/tests/recording_record_writer.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/testing/log_lines.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;
namespace gp = gateway_protocol;

// Seven registers follow the count 07, each written as ID, event byte, size byte and value, with
// numbers low byte first. Register 0 holds 20BF0200 = 0x0002BF20 = 180000 ms and 0D000000 = 13
// dBm; the other six, 0x8001 to 0x8006, have event 0 and no value.
constexpr const char* kDefaultFinalText =
    "070000000820BF02000D000000018000000280000003800000048000000580000006800000";
constexpr const char* kSerial = "SERIAL-0000003";

// The defaults of 180 s and high power equal those in kDefaultFinalText, so the register text
// changes only where a test departs from them. The child number is wider than a byte so that 300
// can be passed.
pb::ChildDeviceConfig Config(unsigned int child_number, unsigned int interval_seconds = 180,
                             pb::TxPowerLevel tx = pb::TX_POWER_LEVEL_HIGH,
                             std::initializer_list<int> event_configs = {}) {
  pb::ChildDeviceConfig config;
  config.set_child_number(child_number);
  config.set_interval_of_measurement(interval_seconds);
  config.set_tx_power_level(tx);
  for (int value : event_configs)
    config.add_event_configs(static_cast<pb::SensorEventConfig>(value));
  return config;
}

gp::ChildDeviceJoinedPayload Joined(unsigned char node_id, unsigned char child_number,
                                    const std::string& serial = kSerial,
                                    gp::NodeType type = gp::NodeType::kSensor,
                                    unsigned char repeater = 0) {
  gp::ChildDeviceJoinedPayload payload;
  payload.node_id = node_id;
  payload.child_number = child_number;
  payload.serial_number = serial;
  payload.node_type = type;
  payload.repeater_child_number = repeater;
  return payload;
}

// The value is held as hex characters, not as bytes, so "800C" fills four elements for a two-byte
// register.
gp::SensorRegister Reg(unsigned short id, unsigned char event, const std::string& hex) {
  gp::SensorRegister reg;
  reg.id = id;
  reg.event_id = event;
  reg.value.assign(hex.begin(), hex.end());
  return reg;
}

std::string Text(const std::list<gp::SensorRegister>& registers) {
  std::string text;
  gp::WriteData(text, registers);
  return text;
}

// Identity and records of one Convert call.
struct Converted {
  bool known = false;
  // Marker value: if it is still there after the call, Convert left the output alone, as it does
  // for a node that has not joined.
  std::string serial_number = "untouched";
  unsigned char child_number = 0xEE;
  gp::NodeType node_type = gp::NodeType::kSensor;
  unsigned char repeater_child_number = 0xEE;
  std::list<gp::SensorData> data;
};

// An error thrown by the set passes through here and takes the partly filled result with it, so
// the test of conversion errors calls the set directly.
Converted Convert(ChildDeviceSet& set, unsigned char node_id,
                  std::initializer_list<gp::SensorRegister> registers) {
  gp::SensorDataPayload payload;
  payload.node_id = node_id;
  payload.registers = registers;
  Converted result;
  result.known = set.Convert(payload, result.serial_number, result.child_number, result.node_type,
                             result.repeater_child_number, result.data);
  return result;
}

// Low byte first, 800C is 0x0C80 = 3200 steps of 1/128 °C, which makes 25 °C before corrections. A
// call without records gives -1000, which matches no expected temperature.
double Tmp117Celsius(ChildDeviceSet& set, unsigned char node_id) {
  const Converted converted = Convert(set, node_id, {Reg(0x0005, 0, "800C")});
  return converted.data.empty() ? -1000.0 : converted.data.front().double_value();
}

TEST(ChildDeviceSetTest, DefaultConfigCreatesListedDevices) {
  ChildDeviceSet set;
  set.SetDefaultConfig(16);
  const gp::ChildNumberListReplyPayload list = set.GetChildNumberListPayload();
  EXPECT_EQ(list.count, 16);
  // Each child has one bit, child 1 in bit 0, so sixteen children fill the low sixteen bits.
  EXPECT_EQ(list.child_numbers, 0xFFFFULL);
  const gp::ChildDeviceConfigReplyPayload reply = set.GetChildDeviceConfigReplyPayload(16);
  EXPECT_EQ(reply.child_number, 16);
  // The child number sits above a 16-bit sequence that starts at 1: 16 << 16 | 1 = 0x00100001.
  EXPECT_EQ(reply.config_id, (16U << 16) | 1);
  EXPECT_EQ(Text(reply.registers), kDefaultFinalText);
  EXPECT_FALSE(set.HasPendingConfig());
  // 0 means an empty queue. It cannot be mistaken for a child, since PushPendingConfig drops child
  // 0.
  EXPECT_EQ(set.GetChildNumberOfFirstPendingConfig(), 0);
}

// The mask has 64 bits, so child 65 and above appear only in the count, yet they can be asked for
// by number like the others.
TEST(ChildDeviceSetTest, ChildNumbersAbove64ExistButAreNotListed) {
  ChildDeviceSet set;
  set.SetDefaultConfig(255);
  const gp::ChildNumberListReplyPayload list = set.GetChildNumberListPayload();
  EXPECT_EQ(list.count, 255);
  EXPECT_EQ(list.child_numbers, ~0ULL);
  EXPECT_EQ(set.GetChildDeviceConfigReplyPayload(255).config_id, (255U << 16) | 1);
  set.AddInitialConfig(Config(0));  // the 256th device: the count keeps 8 bits
  EXPECT_EQ(set.GetChildNumberListPayload().count, 0);
}

// The sequence is still 1 after the replacement, where a push would have moved it on to 2.
TEST(ChildDeviceSetTest, InitialConfigReplacesTheDeviceWithoutQueueing) {
  ChildDeviceSet set;
  set.SetDefaultConfig(4);
  set.AddInitialConfig(Config(2, 600, pb::TX_POWER_LEVEL_LOW, {10}));
  EXPECT_FALSE(set.HasPendingConfig());
  const gp::ChildDeviceConfigReplyPayload reply = set.GetChildDeviceConfigReplyPayload(2);
  EXPECT_EQ(reply.config_id, (2U << 16) | 1);
  // 600 s becomes 600000 ms = 0x000927C0, written C0270900, and low power is 7 dBm. Event
  // configuration 10 shows as event 1 in register 0x8004, the bytes 04800100.
  EXPECT_EQ(Text(reply.registers),
            "0700000008C027090007000000018000000280000003800000048001000580000006800000");
}

// Each push advances the sequence, from 1 to 2 to 3, and replaces the earlier configuration, while
// the queue holds the child number a single time. One removal with the latest ID therefore empties
// it.
TEST(ChildDeviceSetTest, PushedTwiceQueuesOnceAndOffersTheSecond) {
  ChildDeviceSet set;
  set.SetDefaultConfig(16);
  set.PushPendingConfig(Config(3, 180, pb::TX_POWER_LEVEL_HIGH, {0}));
  set.PushPendingConfig(Config(3, 180, pb::TX_POWER_LEVEL_HIGH, {2}));
  EXPECT_EQ(set.GetChildNumberOfFirstPendingConfig(), 3);
  const gp::ChildDeviceConfigReplyPayload reply = set.GetChildDeviceConfigReplyPayload(3);
  EXPECT_EQ(reply.config_id, (3U << 16) | 3);
  // What is left is event configuration 2: register 0x8001 carries event 1 and a four-byte value
  // that starts with 80 and 0A, the tap threshold 128 and the tap duration 10.
  EXPECT_EQ(Text(reply.registers),
            "070000000820BF02000D00000001800104800A0700"
            "0280000003800000048000000580000006800000");
  set.RemovePendingConfig(3, reply.config_id);
  EXPECT_FALSE(set.HasPendingConfig());  // it was queued once only
}

TEST(ChildDeviceSetTest, PushIgnoresChildZeroAndCreatesUnknownChildren) {
  ChildDeviceSet set;
  set.PushPendingConfig(Config(0));
  EXPECT_FALSE(set.HasPendingConfig());
  EXPECT_EQ(set.GetChildNumberListPayload().count, 0);
  set.PushPendingConfig(Config(20));
  set.PushPendingConfig(Config(9));
  // The queue runs in order of arrival, not of child number, so 20 stays ahead of 9.
  EXPECT_EQ(set.GetChildNumberOfFirstPendingConfig(), 20);
  // A child created by the push starts at sequence 1; one already in the table would have moved on
  // to 2.
  EXPECT_EQ(set.GetChildDeviceConfigReplyPayload(20).config_id, (20U << 16) | 1);
  set.RemovePendingConfig(20, (20U << 16) | 1);
  EXPECT_EQ(set.GetChildNumberOfFirstPendingConfig(), 9);
}

// 300 cut to eight bits is 300 - 256 = 44, which is why the table has 44 children: if the number
// were narrowed before the range check, child 44 would end up with the 600 s.
TEST(ChildDeviceSetTest, ChildNumbersBeyondOneByteAreRefused) {
  LogLines log;
  ChildDeviceSet set;
  set.SetDefaultConfig(44);
  set.AddInitialConfig(Config(300, 600));  // would land on child 44
  set.PushPendingConfig(Config(300, 600));
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"WARNING: child number out of range: 300",
                                                  "WARNING: child number out of range: 300"}));
  EXPECT_FALSE(set.HasPendingConfig());
  EXPECT_EQ(Text(set.GetChildDeviceConfigReplyPayload(44).registers), kDefaultFinalText);
}

TEST(ChildDeviceSetTest, ConfigSequenceWrapsFrom65535ToOne) {
  ChildDeviceSet set;
  set.SetDefaultConfig(3);
  const pb::ChildDeviceConfig config = Config(3);
  // 65534 pushes take the sequence from 1 to 65535. The counter must be wider than 16 bits, or the
  // loop condition would hold forever.
  for (unsigned int sequence = 2; sequence <= 0xFFFF; ++sequence) set.PushPendingConfig(config);
  EXPECT_EQ(set.GetChildDeviceConfigReplyPayload(3).config_id, (3U << 16) | 0xFFFF);
  // The wrap skips 0, so the low half of a configured child's ID is never 0.
  set.PushPendingConfig(config);
  EXPECT_EQ(set.GetChildDeviceConfigReplyPayload(3).config_id, (3U << 16) | 1);
}

TEST(ChildDeviceSetTest, ConfigPushedAfterTheReplyKeepsTheChildQueued) {
  ChildDeviceSet set;
  set.SetDefaultConfig(8);
  set.PushPendingConfig(Config(5));
  set.PushPendingConfig(Config(3));
  // This reply carries 5 << 16 | 2. The push after it makes the current ID 5 << 16 | 3, so the
  // removal names an outdated configuration and the child must stay queued, or the polling side
  // would not learn of the 600 s.
  const gp::ChildDeviceConfigReplyPayload reply = set.GetChildDeviceConfigReplyPayload(5);
  set.PushPendingConfig(Config(5, 600));
  set.RemovePendingConfig(5, reply.config_id);
  EXPECT_EQ(set.GetChildNumberOfFirstPendingConfig(), 3);  // 5 went to the back
  set.RemovePendingConfig(3, set.GetChildDeviceConfigReplyPayload(3).config_id);
  EXPECT_EQ(set.GetChildNumberOfFirstPendingConfig(), 5);
  set.RemovePendingConfig(5, set.GetChildDeviceConfigReplyPayload(5).config_id);
  EXPECT_FALSE(set.HasPendingConfig());
}

TEST(ChildDeviceSetTest, UnknownChildGetsAnEmptyReply) {
  ChildDeviceSet set;
  set.SetDefaultConfig(8);
  const gp::ChildDeviceConfigReplyPayload reply = set.GetChildDeviceConfigReplyPayload(99);
  EXPECT_EQ(reply.child_number, 99);
  EXPECT_EQ(reply.config_id, 0U);
  EXPECT_TRUE(reply.registers.empty());
  // A removal whose ID does not match can move a child to the back of the queue, so one for a
  // child that was never queued must not add it.
  set.RemovePendingConfig(99, 0);
  EXPECT_FALSE(set.HasPendingConfig());
}

TEST(ChildDeviceSetTest, DeviceKnownOnlyFromAJoinIsAnsweredWithoutRegisters) {
  ChildDeviceSet set;
  set.SetDefaultConfig(8);
  set.Join(Joined(40, 100));
  EXPECT_EQ(set.GetChildNumberListPayload().count, 9);
  const gp::ChildDeviceConfigReplyPayload reply = set.GetChildDeviceConfigReplyPayload(100);
  EXPECT_EQ(reply.child_number, 100);
  // The join added a ninth device but no configuration, so it is answered with ID 0 like a child
  // that the table lacks.
  EXPECT_EQ(reply.config_id, 0U);
  EXPECT_TRUE(reply.registers.empty());
  set.RemovePendingConfig(100, reply.config_id);
  EXPECT_FALSE(set.HasPendingConfig());
  // Once it is given a configuration, that is what it is offered.
  set.PushPendingConfig(Config(100, 600));
  EXPECT_FALSE(set.GetChildDeviceConfigReplyPayload(100).registers.empty());
}

TEST(ChildDeviceSetTest, JoinedNodesResolveToTheirDevice) {
  ChildDeviceSet set;
  set.SetDefaultConfig(8);
  std::string serial = "untouched";
  unsigned char child = 0xEE;
  gp::NodeType type = gp::NodeType::kSensor;
  unsigned char repeater = 0xEE;
  EXPECT_FALSE(set.Resolve(17, serial, child, type, repeater));
  EXPECT_EQ(serial, "untouched");
  EXPECT_EQ(child, 0xEE);

  set.Join(Joined(17, 5, "SERIAL-0000005", gp::NodeType::kSensor, 2));
  set.Join(Joined(18, 2, "SERIAL-0000002", gp::NodeType::kRepeater));
  ASSERT_TRUE(set.Resolve(17, serial, child, type, repeater));
  EXPECT_EQ(serial, "SERIAL-0000005");
  EXPECT_EQ(child, 5);
  EXPECT_EQ(type, gp::NodeType::kSensor);
  EXPECT_EQ(repeater, 2);
  ASSERT_TRUE(set.Resolve(18, serial, child, type, repeater));
  EXPECT_EQ(type, gp::NodeType::kRepeater);
  // The variable still held 2 from node 17, so this shows that the repeater number is written even
  // when it is 0.
  EXPECT_EQ(repeater, 0);

  // The node ID now names another device.
  set.Join(Joined(17, 6, "SERIAL-0000006"));
  ASSERT_TRUE(set.Resolve(17, serial, child, type, repeater));
  EXPECT_EQ(child, 6);
  // A join changes neither the configuration nor the queue.
  EXPECT_EQ(set.GetChildDeviceConfigReplyPayload(6).config_id, (6U << 16) | 1);
  EXPECT_FALSE(set.HasPendingConfig());
}

TEST(ChildDeviceSetTest, ConvertsThroughTheJoinedDevice) {
  ChildDeviceSet set;
  set.SetDefaultConfig(8);
  const Converted unknown = Convert(set, 17, {Reg(0x0005, 0, "800C")});
  EXPECT_FALSE(unknown.known);
  EXPECT_EQ(unknown.serial_number, "untouched");
  EXPECT_TRUE(unknown.data.empty());

  set.Join(Joined(17, 3, kSerial, gp::NodeType::kSensor, 4));
  const Converted known =
      Convert(set, 17,
              {Reg(0x0000, 255, "C4"), Reg(0x0009, 0, "3412"), Reg(0x0009, 0, "123456"),
               Reg(0x0019, 0, ""), Reg(0x0FFF, 0, "0102030405060708"), Reg(0x0FFE, 1, "C4FF0000")});
  ASSERT_TRUE(known.known);
  EXPECT_EQ(known.serial_number, kSerial);
  EXPECT_EQ(known.child_number, 3);
  EXPECT_EQ(known.repeater_child_number, 4);
  std::vector<unsigned int> types;
  for (const gp::SensorData& record : known.data)
    types.push_back(static_cast<unsigned int>(record.type()));
  // The first five registers give one record each and the last gives two, so six registers come
  // out as seven records, in the order received.
  EXPECT_EQ(types, (std::vector<unsigned int>{1, 0, 0, 0, 0, 24, 25}));
  auto record = known.data.begin();
  // 0xC4 is 196 unsigned; as a signed byte it is 196 - 256 = -60.
  EXPECT_EQ(record->int_value(), -60);
  ++record;
  EXPECT_EQ(record->sensor_id(), gp::SensorId::kChildDevice);
  EXPECT_EQ(record->uint_value(), 0x1234U);
  EXPECT_EQ((++record)->uint_value(), 0U);  // 3 bytes: not a supported length
  EXPECT_EQ((++record)->uint_value(), 0U);
  EXPECT_EQ((++record)->uint_value(), 0x0807060504030201ULL);
}

// The first register converts, the second has an event that the TMP117 conversion rejects, and the
// third, though valid, is never reached. The one finished record stays in the caller's list.
TEST(ChildDeviceSetTest, ConversionErrorKeepsTheRecordsBeforeIt) {
  ChildDeviceSet set;
  set.SetDefaultConfig(8);
  set.Join(Joined(17, 3));
  gp::SensorDataPayload payload;
  payload.node_id = 17;
  payload.registers = {Reg(0x0005, 0, "800C"), Reg(0x0005, 1, "800C"), Reg(0x0005, 0, "800C")};
  std::string serial;
  unsigned char child = 0;
  gp::NodeType type;
  unsigned char repeater = 0;
  std::list<gp::SensorData> data;
  try {
    set.Convert(payload, serial, child, type, repeater, data);
    ADD_FAILURE() << "no error";
  } catch (const gp::Error& e) {
    EXPECT_STREQ(e.what(), "tmp117: unsupported event: 1");
  }
  EXPECT_EQ(data.size(), 1U);
  EXPECT_TRUE(set.Resolve(17, serial, child, type, repeater));  // the lock was released
}

TEST(ChildDeviceSetTest, CorrectionsOfTheSerialNumberApplyOnEveryConversion) {
  LogLines log;
  ChildDeviceSet set;
  set.SetDefaultConfig(8);
  set.Join(Joined(17, 3, kSerial));
  set.Join(Joined(18, 4, "SERIAL-0000004"));
  // A null configuration is accepted and adds no correction, so the conversion after it logs
  // nothing and gives the plain 25 °C.
  set.SetSensorCorrectionConfig(nullptr);
  EXPECT_DOUBLE_EQ(Tmp117Celsius(set, 17), 25.0);
  EXPECT_TRUE(log.Take().empty());

  auto config = std::make_shared<pb::ChildDeviceSensorCorrectionConfig>();
  config->set_serial_number(kSerial);
  pb::SensorCorrectionConfig* entry = config->add_sensor_correction_configs();
  entry->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_TMP117);
  entry->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
  entry->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  entry->set_double_value(-0.25);
  set.SetSensorCorrectionConfig(config);
  // The correction is an offset added to the reading: 25.0 - 0.25 = 24.75.
  EXPECT_DOUBLE_EQ(Tmp117Celsius(set, 17), 24.75);
  // Take also empties the log, so each comparison sees just the lines since the last one. The
  // first line comes with a conversion once the table holds a correction, the second only when the
  // serial number matches.
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{"DEBUG: correction config map is not empty",
                                      "DEBUG: apply correction config to 'SERIAL-0000003'"}));
  EXPECT_DOUBLE_EQ(Tmp117Celsius(set, 18), 25.0);
  EXPECT_EQ(log.Take(), std::vector<std::string>{"DEBUG: correction config map is not empty"});
}

}  // namespace
}  // namespace tessaro_sensor_agent
