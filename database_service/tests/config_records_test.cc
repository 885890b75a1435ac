// Child device configurations, sensor corrections and current configuration
// states through the real service.
#include <cmath>

#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using ConfigRecordsTest = ServiceTest;

// Single-tap detection with the high threshold on the ADXL343.
constexpr char kRegisterConfig[] = "0101800104800A0700";

// Only the child number varies, so a test can build the same message again as the expected answer
// instead of keeping what it sent.
pb::ChildDeviceConfigMessage MakeConfig(std::uint32_t child_number) {
  pb::ChildDeviceConfigMessage message;
  pb::ChildDeviceConfig* config = message.mutable_child_device_config();
  config->set_child_number(child_number);
  config->set_interval_of_measurement(90);
  config->set_tx_power_level(pb::TX_POWER_LEVEL_MID);
  config->add_event_configs(pb::SENSOR_EVENT_CONFIG_MAGNETIC_FIELD_DETECTION);
  config->add_event_configs(pb::SENSOR_EVENT_CONFIG_SINGLE_TAP_LOW);
  config->add_event_configs(pb::SENSOR_EVENT_CONFIG_FREE_FALL_50CM);
  config->set_sensor_register_config(kRegisterConfig);
  config->set_disable_periodic_measurement(true);
  return message;
}

// Leaves the value type and the value unset; MakeCorrections fills them in where it wants them.
pb::SensorCorrectionConfig Correction(pb::SensorDeviceClass device_class, std::uint32_t endpoint) {
  pb::SensorCorrectionConfig correction;
  correction.mutable_sensor()->set_device_class(device_class);
  correction.mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36);
  correction.mutable_sensor()->set_endpoint_address(endpoint);
  return correction;
}

// Builds five corrections: a double, an unsigned, a signed and a bool value, then one without a
// value. The endpoint addresses 1 to 5 follow the list order, so a swapped pair can be told apart.
pb::ChildDeviceSensorCorrectionConfigMessage MakeCorrections(const std::string& serial_number) {
  pb::ChildDeviceSensorCorrectionConfigMessage message;
  pb::ChildDeviceSensorCorrectionConfig* config =
      message.mutable_child_device_sensor_correction_config();
  config->set_serial_number(serial_number);
  pb::SensorCorrectionConfig* c = config->add_sensor_correction_configs();
  *c = Correction(pb::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_1, 1);
  // The type and value are set after the assignment above, which replaces the whole element and
  // would wipe them if it came later.
  c->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  // -0.125 is -1/8, which a double holds exactly, so reading it back needs no tolerance.
  c->set_double_value(-0.125);
  c = config->add_sensor_correction_configs();
  *c = Correction(pb::SENSOR_DEVICE_CLASS_TEMPERATURE, 2);
  c->set_value_type(pb::SENSOR_VALUE_TYPE_UINT);
  // The largest unsigned 64-bit value, 2^64 - 1. It is beyond SQLite's signed 64-bit integer, and
  // a detour through a double would round it to 2^64.
  c->set_uint_value(18446744073709551615ull);
  c = config->add_sensor_correction_configs();
  *c = Correction(pb::SENSOR_DEVICE_CLASS_HUMIDITY, 3);
  c->set_value_type(pb::SENSOR_VALUE_TYPE_SINT);
  // The smallest signed 64-bit value, written as a subtraction because 9223372036854775808 on its
  // own does not fit a long long.
  c->set_sint_value(-9223372036854775807LL - 1);
  c = config->add_sensor_correction_configs();
  *c = Correction(pb::SENSOR_DEVICE_CLASS_ILLUMINANCE, 4);
  c->set_value_type(pb::SENSOR_VALUE_TYPE_BOOL);
  c->set_bool_value(true);
  // No member of the value oneof set at all.
  *config->add_sensor_correction_configs() = Correction(pb::SENSOR_DEVICE_CLASS_RSSI, 5);
  return message;
}

TEST_F(ConfigRecordsTest, ChildDeviceConfigReadsBackWithItsEventOrder) {
  ASSERT_TRUE(Call(&Stub::SetChildDeviceConfig, MakeConfig(4)).ok());
  pb::ChildNumberMessage number;
  number.set_child_number(4);
  pb::ChildDeviceConfigResultMessage got = Call(&Stub::GetChildDeviceConfig, number);
  // Stops here with the service's reason, as comparing the record of a failed answer would only
  // add noise.
  ASSERT_TRUE(got.ok()) << got.reason();
  EXPECT_TRUE(Same(got.child_device_config(), MakeConfig(4).child_device_config()))
      << got.DebugString();

  // A second write replaces the whole record, events included.
  pb::ChildDeviceConfigMessage changed = MakeConfig(4);
  // The first write stored three events and this one has none, so the service must remove the old
  // ones and not merely add or overwrite.
  changed.mutable_child_device_config()->clear_event_configs();
  changed.mutable_child_device_config()->set_sensor_register_config("");
  ASSERT_TRUE(Call(&Stub::SetChildDeviceConfig, changed).ok());
  EXPECT_TRUE(Same(Call(&Stub::GetChildDeviceConfig, number).child_device_config(),
                   changed.child_device_config()));
}

TEST_F(ConfigRecordsTest, ChildDeviceConfigAllListsEveryChildInChildNumberOrder) {
  // With nothing stored yet, the list call still succeeds, unlike the getter for a single child,
  // which answers not found.
  EXPECT_TRUE(Call(&Stub::GetChildDeviceConfigAll, pb::VoidMessage()).ok());
  // Written as 9, 2, 255 and expected as 2, 9, 255. That tells the numeric order from the order of
  // writing and also from a text order, which would give 2, 255, 9.
  for (std::uint32_t child_number : {9u, 2u, 255u}) {
    ASSERT_TRUE(Call(&Stub::SetChildDeviceConfig, MakeConfig(child_number)).ok());
  }
  pb::ChildDeviceConfigAllResultMessage all =
      Call(&Stub::GetChildDeviceConfigAll, pb::VoidMessage());
  ASSERT_TRUE(all.ok()) << all.reason();
  // An assertion, not an expectation, because the loop below indexes three elements and must not
  // run past a shorter list.
  ASSERT_EQ(all.child_device_configs_size(), 3);
  std::uint32_t expected[] = {2, 9, 255};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Same(all.child_device_configs(i), MakeConfig(expected[i]).child_device_config()));
  }
}

TEST_F(ConfigRecordsTest, DeletedChildDeviceConfigIsNotFound) {
  ASSERT_TRUE(Call(&Stub::SetChildDeviceConfig, MakeConfig(6)).ok());
  pb::ChildNumberMessage number;
  number.set_child_number(6);
  EXPECT_TRUE(Call(&Stub::DeleteChildDeviceConfig, number).ok());
  pb::ChildDeviceConfigResultMessage got = Call(&Stub::GetChildDeviceConfig, number);
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.status_code(), pb::STATUS_CODE_NOT_FOUND);
  EXPECT_FALSE(got.has_child_device_config());
  // Deleting a record that is already gone is reported as not found, not as a success.
  EXPECT_EQ(Call(&Stub::DeleteChildDeviceConfig, number).status_code(), pb::STATUS_CODE_NOT_FOUND);
  // Looks into the table itself, because events left behind by the delete would not show in a
  // getter once their configuration is gone.
  EXPECT_EQ(Query("SELECT count(*) AS n FROM child_device_config_event"), "[{\"n\":0}]");
}

TEST_F(ConfigRecordsTest, SensorCorrectionsKeepEveryValueKindAndTheirOrder) {
  ASSERT_TRUE(Call(&Stub::SetChildDeviceSensorCorrectionConfig, MakeCorrections("NSC1")).ok());
  pb::SerialNumberMessage serial;
  serial.set_serial_number("NSC1");
  pb::ChildDeviceSensorCorrectionConfigResultMessage got =
      Call(&Stub::GetChildDeviceSensorCorrectionConfig, serial);
  ASSERT_TRUE(got.ok()) << got.reason();
  // The expected message is built afresh, so the comparison covers the extreme values, the order
  // and the fifth correction, which has no value.
  EXPECT_TRUE(Same(got.child_device_sensor_correction_config(),
                   MakeCorrections("NSC1").child_device_sensor_correction_config()))
      << got.DebugString();
}

TEST_F(ConfigRecordsTest, SensorCorrectionsAllAndDelete) {
  pb::ChildDeviceSensorCorrectionConfigMessage empty;
  empty.mutable_child_device_sensor_correction_config()->set_serial_number("NSC2");
  // NSC3 is written before NSC2, yet NSC2 is expected first below, so the list must follow the
  // serial number and not the order of writing.
  ASSERT_TRUE(Call(&Stub::SetChildDeviceSensorCorrectionConfig, MakeCorrections("NSC3")).ok());
  ASSERT_TRUE(Call(&Stub::SetChildDeviceSensorCorrectionConfig, empty).ok());

  pb::ChildDeviceSensorCorrectionConfigAllResultMessage all =
      Call(&Stub::GetChildDeviceSensorCorrectionConfigAll, pb::VoidMessage());
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.child_device_sensor_correction_configs_size(), 2);
  // An empty list is a stored list, not an absent one.
  EXPECT_TRUE(Same(all.child_device_sensor_correction_configs(0),
                   empty.child_device_sensor_correction_config()));
  EXPECT_TRUE(Same(all.child_device_sensor_correction_configs(1),
                   MakeCorrections("NSC3").child_device_sensor_correction_config()));

  pb::SerialNumberMessage serial;
  serial.set_serial_number("NSC3");
  EXPECT_TRUE(Call(&Stub::DeleteChildDeviceSensorCorrectionConfig, serial).ok());
  EXPECT_EQ(Call(&Stub::GetChildDeviceSensorCorrectionConfig, serial).status_code(),
            pb::STATUS_CODE_NOT_FOUND);
  EXPECT_EQ(Call(&Stub::DeleteChildDeviceSensorCorrectionConfig, serial).status_code(),
            pb::STATUS_CODE_NOT_FOUND);
  // NSC2 was not deleted, but its list is empty and adds no rows here. A row found now would be
  // one of the five corrections of NSC3.
  EXPECT_EQ(Query("SELECT count(*) AS n FROM sensor_correction"), "[{\"n\":0}]");
}

TEST_F(ConfigRecordsTest, CurrentChildDeviceConfigKeepsTheLatestStatePerSerialNumber) {
  pb::CurrentChildDeviceConfigMessage message;
  pb::CurrentChildDeviceConfig* current = message.mutable_current_child_device_config();
  current->set_serial_number("NSC4");
  current->set_state(pb::CURRENT_CHILD_DEVICE_CONFIG_STATE_WAITING);
  *current->mutable_child_device_config() = MakeConfig(8).child_device_config();
  current->set_final_sensor_register_config(
      "070000000820BF02000D000000018000000280000003800000048000000580000006800000");
  ASSERT_TRUE(Call(&Stub::SetCurrentChildDeviceConfig, message).ok());
  // `current` points into `message`, so these changes go out with the second call. The serial
  // number, child number and final register configuration stay as in the first.
  current->set_state(pb::CURRENT_CHILD_DEVICE_CONFIG_STATE_COMPLETED);
  current->mutable_child_device_config()->clear_event_configs();
  current->mutable_child_device_config()->add_event_configs(pb::SENSOR_EVENT_CONFIG_FREE_FALL_30CM);
  ASSERT_TRUE(Call(&Stub::SetCurrentChildDeviceConfig, message).ok());

  // Reads the table by SQL and expects one row: the second write must replace the WAITING state,
  // not add a row beside it. COMPLETED is stored as 3. The long register string is split at
  // another place than above, but the adjacent literals join to the same text.
  EXPECT_EQ(Query("SELECT serial_number, state, child_number, final_sensor_register_config "
                  "FROM current_child_device_config"),
            "[{\"serial_number\":\"NSC4\",\"state\":3,\"child_number\":8,"
            "\"final_sensor_register_config\":\"070000000820BF02000D0000000180000002800000038000"
            "00048000000580000006800000\"}]");
  // One row, FREE_FALL_30CM stored as 4. Events kept from the first write, which had three others,
  // would appear as further rows.
  EXPECT_EQ(Query("SELECT event_config FROM current_child_device_config_event"),
            "[{\"event_config\":4}]");
}

}  // namespace
}  // namespace tessaro_sensor_agent
