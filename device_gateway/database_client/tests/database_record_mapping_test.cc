/*
 * Checks the functions that turn the gateway's own device data into the protobuf records sent to
 * the database service. A ChildDevice is first flattened into a ChildDeviceNextSlot, and
 * MakeCurrentChildDeviceConfigRecord builds the record from that slot; parent, child and platform
 * records are built straight from a payload or a serial number. The functions are called directly,
 * with no service or client running, so a failure points at the mapping itself. The cases
 * concentrate on places where the two sides differ: milliseconds against seconds, dBm against
 * levels, a bit mask against a list, and raw state numbers against an enum.
 */
#include "device_gateway/database_client/database_record_mapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_gateway/devices/child_device.h"

namespace tessaro_sensor_agent {
namespace {

namespace service = tessaro_sensor_grpc_service;
using ::testing::ElementsAre;

// A fully filled slot with known values. It is returned by value, so a test can overwrite the one
// field it is about without affecting another test.
ChildDeviceNextSlot Slot() {
  ChildDeviceNextSlot slot;
  slot.serial_number = "SN0000000000AB";
  slot.child_number = 7;
  slot.state = 1;
  slot.interval_of_measurement_ms = 90000;
  slot.tx_power_dbm = 10;
  // Bits 0 and 3 give the mask 0x9, which has to come out as a list of two enum values.
  slot.event_configs = (1u << 0) | (1u << 3);
  slot.sensor_register_config = "0101800104800A0700";
  slot.final_sensor_register_config = "07000000";
  return slot;
}

TEST(DatabaseRecordMapping, NextSlotBecomesTheCurrentChildDeviceConfigRecord) {
  service::CurrentChildDeviceConfig record = MakeCurrentChildDeviceConfigRecord(Slot());
  EXPECT_EQ("SN0000000000AB", record.serial_number());
  EXPECT_EQ(service::CURRENT_CHILD_DEVICE_CONFIG_STATE_WAITING, record.state());
  const service::ChildDeviceConfig& config = record.child_device_config();
  EXPECT_EQ(7u, config.child_number());
  // The slot counts in milliseconds and the record in seconds: 90000 / 1000 = 90.
  EXPECT_EQ(90u, config.interval_of_measurement());
  EXPECT_EQ(service::TX_POWER_LEVEL_MID, config.tx_power_level());
  // ElementsAre fixes the number and the order of the entries as well as their values.
  EXPECT_THAT(config.event_configs(), ElementsAre(service::SENSOR_EVENT_CONFIG_SINGLE_TAP_LOW,
                                                  service::SENSOR_EVENT_CONFIG_FREE_FALL_50CM));
  EXPECT_EQ("0101800104800A0700", config.sensor_register_config());
  EXPECT_FALSE(config.disable_periodic_measurement());
  EXPECT_EQ("07000000", record.final_sensor_register_config());
}

// The next slot of a real child device: 90 s in the database's configuration
// are 90 000 ms in the proxy and 90 again in the record.
TEST(DatabaseRecordMapping, ChildDeviceNextSlotIsReadFromTheDevice) {
  ChildDevice device(7);
  device.set_serial_number("SN0000000000AB");
  service::ChildDeviceConfig config;
  config.set_child_number(7);
  config.set_interval_of_measurement(90);
  config.set_tx_power_level(service::TX_POWER_LEVEL_MID);
  config.add_event_configs(service::SENSOR_EVENT_CONFIG_SINGLE_TAP_LOW);
  config.add_event_configs(service::SENSOR_EVENT_CONFIG_FREE_FALL_50CM);
  device.SetNextConfig(config);
  // State 6 is one past the last value that has a name in the record, so the record built below
  // must report UNKNOWN while its other fields are still filled in.
  device.set_next_state(6);

  ChildDeviceNextSlot slot = GetChildDeviceNextSlot(device);
  EXPECT_EQ("SN0000000000AB", slot.serial_number);
  EXPECT_EQ(7, slot.child_number);
  EXPECT_EQ(90000u, slot.interval_of_measurement_ms);
  EXPECT_EQ(10, slot.tx_power_dbm);
  // 0x9 is 1 + 8, bits 0 and 3: the two events added to the configuration above.
  EXPECT_EQ(0x9u, slot.event_configs);
  // Compared with the device's own value instead of a literal, so this test does not depend on how
  // the register bytes are put together.
  EXPECT_EQ(device.next_final_register_config(), slot.final_sensor_register_config);

  service::CurrentChildDeviceConfig record = MakeCurrentChildDeviceConfigRecord(slot);
  EXPECT_EQ(service::CURRENT_CHILD_DEVICE_CONFIG_STATE_UNKNOWN, record.state());
  EXPECT_EQ(90u, record.child_device_config().interval_of_measurement());
  EXPECT_EQ(service::TX_POWER_LEVEL_MID, record.child_device_config().tx_power_level());
  EXPECT_THAT(record.child_device_config().event_configs(),
              ElementsAre(service::SENSOR_EVENT_CONFIG_SINGLE_TAP_LOW,
                          service::SENSOR_EVENT_CONFIG_FREE_FALL_50CM));
  EXPECT_FALSE(record.final_sensor_register_config().empty());
}

// The table covers both sides of the valid range, 0 and 6, and the largest 32-bit value. An
// unexpected number must map to UNKNOWN and not be cast into the enum.
TEST(DatabaseRecordMapping, StatesOutsideOneToFiveAreUnknown) {
  const struct {
    unsigned state;
    service::CurrentChildDeviceConfigState expected;
  } cases[] = {
      {0, service::CURRENT_CHILD_DEVICE_CONFIG_STATE_UNKNOWN},
      {1, service::CURRENT_CHILD_DEVICE_CONFIG_STATE_WAITING},
      {2, service::CURRENT_CHILD_DEVICE_CONFIG_STATE_OFFLINE},
      {3, service::CURRENT_CHILD_DEVICE_CONFIG_STATE_COMPLETED},
      {4, service::CURRENT_CHILD_DEVICE_CONFIG_STATE_FAILED},
      {5, service::CURRENT_CHILD_DEVICE_CONFIG_STATE_FAILED_INVALID_PARAMETER},
      {6, service::CURRENT_CHILD_DEVICE_CONFIG_STATE_UNKNOWN},
      {0xFFFFFFFF, service::CURRENT_CHILD_DEVICE_CONFIG_STATE_UNKNOWN},
  };
  for (const auto& c : cases) {
    ChildDeviceNextSlot slot = Slot();
    slot.state = c.state;
    // The streamed state number tells which row failed, since the rows share this one line.
    EXPECT_EQ(c.expected, MakeCurrentChildDeviceConfigRecord(slot).state()) << c.state;
  }
}

// Levels are ranges of dBm, not exact matches: up to 9 is LOW, 10 to 12 is MID, and 13 or more is
// HIGH. The rows sit on both sides of each boundary and at the two ends of signed char, -128 and
// 127.
TEST(DatabaseRecordMapping, TransmitPowerGoesBackToItsLevel) {
  const struct {
    signed char dbm;
    service::TxPowerLevel level;
  } cases[] = {
      {-128, service::TX_POWER_LEVEL_LOW}, {7, service::TX_POWER_LEVEL_LOW},
      {9, service::TX_POWER_LEVEL_LOW},    {10, service::TX_POWER_LEVEL_MID},
      {12, service::TX_POWER_LEVEL_MID},   {13, service::TX_POWER_LEVEL_HIGH},
      {127, service::TX_POWER_LEVEL_HIGH},
  };
  // int{} makes the failure message show a number; a signed char would be streamed as a character.
  for (const auto& c : cases) EXPECT_EQ(c.level, TxPowerLevelFromDbm(c.dbm)) << int{c.dbm};
}

TEST(DatabaseRecordMapping, OnlyEventBitsZeroToTenAreSent) {
  ChildDeviceNextSlot slot = Slot();
  // Bits 5 and 10 are inside the range and must appear, while 11, the first one beyond it, and 63,
  // the top bit, must be dropped without an error. The constants are 1ull because shifting a
  // 32-bit value by 63 is undefined.
  slot.event_configs = (1ull << 10) | (1ull << 5) | (1ull << 11) | (1ull << 63);
  EXPECT_THAT(MakeCurrentChildDeviceConfigRecord(slot).child_device_config().event_configs(),
              ElementsAre(service::SENSOR_EVENT_CONFIG_HIGH_ILLUMINANCE_DETECTION_IN_OFFICE,
                          service::SENSOR_EVENT_CONFIG_MAGNETIC_FIELD_DETECTION));
}

TEST(DatabaseRecordMapping, ParentAndChildDeviceRecords) {
  gateway_protocol::ParentDeviceInfoPayload parent;
  // Set here but absent from the expected text below: the protocol version does not go into the
  // parent record.
  parent.protocol_version = 2;
  parent.firmware_version_major = 1;
  parent.firmware_version_minor = 4;
  parent.pan_id = 0xBEEF;
  parent.channel_group_number = 3;
  parent.serial_number = "PARENT00000001";
  // Comparing the whole text also catches a field that is set by mistake, which separate getters
  // would miss. The pan_id is printed in decimal: 0xBEEF is 48879.
  EXPECT_EQ(
      "serial_number: \"PARENT00000001\" firmware_version { major: 1 minor: 4 } pan_id: 48879 "
      "channel_group_number: 3",
      MakeParentDeviceRecord(parent).ShortDebugString());

  gateway_protocol::ChildDeviceJoinedPayload child;
  // The node id has no place in the record either; the expected text identifies the child by
  // serial number and child number.
  child.node_id = 9;
  child.node_type = gateway_protocol::NodeType::kRepeater;
  child.repeater_child_number = 2;
  child.serial_number = "CHILD000000003";
  child.firmware_version_major = 1;
  child.firmware_version_minor = 2;
  child.child_number = 3;
  // The online flag comes from the second argument, because the joined payload is not its source.
  service::ChildDevice record = MakeChildDeviceRecord(child, true);
  EXPECT_EQ(
      "serial_number: \"CHILD000000003\" child_number: 3 firmware_version { major: 1 minor: 2 } "
      "online: true node_type: NODE_TYPE_REPEATER repeater_child_number: 2",
      record.ShortDebugString());
  // The same payload is reused with only the node type changed, so these checks look at single
  // fields and not at the whole text.
  child.node_type = gateway_protocol::NodeType::kSensor;
  EXPECT_EQ(service::NODE_TYPE_SENSOR, MakeChildDeviceRecord(child, false).node_type());
  EXPECT_FALSE(MakeChildDeviceRecord(child, false).online());
  EXPECT_EQ("serial_number: \"GW-1\"", MakePlatformDeviceRecord("GW-1").ShortDebugString());
}

}  // namespace
}  // namespace tessaro_sensor_agent
