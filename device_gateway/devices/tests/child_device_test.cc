// A child device's next configuration built from defaults and from database
// configurations: interval, tx power, periodic measurement, event
// configurations and register texts, with their warnings.
#include "device_gateway/devices/child_device.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "device_gateway/testing/log_lines.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// The top bit of a register ID switches periodic measurement on: 0180, low byte first, is 0x8001,
// register 1 with bit 15 set. By default registers 1 to 6 all have it.
constexpr const char* kDefaultFinalText =
    "070000000820BF02000D000000018000000280000003800000048000000580000006800000";

// The power level is a plain int so that 7, a value outside the known levels, can be passed too.
pb::ChildDeviceConfig Config(unsigned int interval_seconds, int tx_power_level,
                             std::initializer_list<int> event_configs = {},
                             const std::string& register_text = "") {
  pb::ChildDeviceConfig config;
  config.set_child_number(3);
  config.set_interval_of_measurement(interval_seconds);
  config.set_tx_power_level(static_cast<pb::TxPowerLevel>(tx_power_level));
  for (int value : event_configs)
    config.add_event_configs(static_cast<pb::SensorEventConfig>(value));
  config.set_sensor_register_config(register_text);
  return config;
}

TEST(ChildDeviceTest, DefaultNextConfigHasTheDefaultFinalText) {
  ChildDevice device(3);
  EXPECT_EQ(device.config_id(), 0x00030001U);
  EXPECT_EQ(device.next_final_register_config(), "");
  // The state is set before the call to show that filling the slot leaves it alone.
  device.set_next_state(kConfigStateFailed);
  device.SetNextConfig();
  EXPECT_EQ(device.next_final_register_config(), kDefaultFinalText);
  EXPECT_EQ(device.next_state(), kConfigStateFailed);
  EXPECT_EQ(device.current_slot().final_register_config, "");
}

TEST(ChildDeviceTest, ConfigSequenceWrapsToOne) {
  ChildDevice device(3);
  for (int i = 1; i < 0xFFFF; ++i) device.AdvanceConfigSequence();
  EXPECT_EQ(device.config_id(), (3U << 16) | 0xFFFF);
  device.AdvanceConfigSequence();
  EXPECT_EQ(device.config_id(), (3U << 16) | 1);
}

struct IntervalCase {
  unsigned int seconds;
  unsigned int milliseconds;
  bool warns;
};

// Both limits are accepted: 90 s and 10800 s pass unchanged, while 89 gives 90000 ms and 10801
// gives 10800000 ms, the nearer limit in each case. The warning names the value as configured, in
// seconds.
TEST(ChildDeviceTest, IntervalOutsideItsRangeIsReplacedWithAWarning) {
  const std::vector<IntervalCase> cases = {
      {0, 90000, true},     {89, 90000, true},        {90, 90000, false},
      {600, 600000, false}, {10800, 10800000, false}, {10801, 10800000, true},
  };
  for (const IntervalCase& c : cases) {
    SCOPED_TRACE(c.seconds);
    LogLines log;
    ChildDevice device(3);
    device.SetNextConfig(Config(c.seconds, pb::TX_POWER_LEVEL_HIGH));
    EXPECT_EQ(device.next_proxy().interval_of_measurement(), c.milliseconds);
    const std::vector<std::string> expected =
        c.warns ? std::vector<std::string>{"WARNING: interval of measurement: configuration value "
                                           "is invalid: " +
                                           std::to_string(c.seconds)}
                : std::vector<std::string>{};
    EXPECT_EQ(log.Take(), expected);
  }
}

TEST(ChildDeviceTest, TxPowerLevelsMapToDbm) {
  // Level 7 is not a known level. It falls back to 13 dBm, the same as level 2, so only the
  // warning tells the two apart.
  const std::vector<std::pair<int, int>> cases = {{0, 7}, {1, 10}, {2, 13}, {7, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    LogLines log;
    ChildDevice device(3);
    device.SetNextConfig(Config(180, c.first));
    EXPECT_EQ(device.next_proxy().tx_power_dbm(), c.second);
    if (c.first == 7) {
      EXPECT_EQ(log.Take(), std::vector<std::string>{
                                "WARNING: tx power level: configuration value is invalid: 7"});
    } else {
      EXPECT_TRUE(log.Take().empty());
    }
  }
}

TEST(ChildDeviceTest, LaterEventConfigsOverwriteEarlierOnesOnTheSameChip) {
  ChildDevice device(3);
  // Events 1 and 2 both write the ADXL343 settings, and the later one wins. The mask still records
  // both: 1 << 1 | 1 << 2 = 6.
  device.SetNextConfig(Config(180, 2, {1, 2}));
  EXPECT_EQ(device.next_proxy().adxl343().GetEventId(), 1);
  EXPECT_EQ(device.next_proxy().adxl343().tap_threshold(), 128);
  EXPECT_EQ(device.next_proxy().adxl343().tap_duration(), 10);
  EXPECT_EQ(device.next_event_configs(), 0b110U);

  device.SetNextConfig(Config(180, 2, {5, 6}));
  EXPECT_EQ(device.next_proxy().opt3001().GetEventId(), 2);
  EXPECT_EQ(device.next_proxy().opt3001().upper_limit(), 0x4EA6);
  EXPECT_EQ(device.next_proxy().opt3001().lower_limit(), 0x4C35);
  EXPECT_EQ(device.next_event_configs(), 0b1100000U);  // the earlier bits are gone
  // The chip settings start afresh with each configuration, so the tap event set by the first call
  // is gone.
  EXPECT_EQ(device.next_proxy().adxl343().GetEventId(), 0);

  device.SetNextConfig(Config(180, 2, {3, 9, 10}));
  EXPECT_EQ(device.next_proxy().adxl343().free_fall_time(), 63);
  EXPECT_EQ(device.next_proxy().opt3001().GetEventId(), 1);
  EXPECT_EQ(device.next_proxy().opt3001().upper_limit(), 0x07D0);
  EXPECT_EQ(device.next_proxy().mrms501a().GetEventId(), 1);
}

TEST(ChildDeviceTest, UnknownEventConfigIsSkippedWithAWarning) {
  LogLines log;
  ChildDevice device(3);
  // With the bad value first, the test shows that the rest of the list is still applied. The
  // skipped value sets no bit 11 in the mask.
  device.SetNextConfig(Config(180, 2, {11, 4}));
  EXPECT_EQ(log.Take(), std::vector<std::string>{"WARNING: unknown sensor event: 11"});
  EXPECT_EQ(device.next_event_configs(), 1U << 4);
  EXPECT_EQ(device.next_proxy().adxl343().free_fall_time(), 48);
}

TEST(ChildDeviceTest, RegisterTextAppliesAndEndsUpInTheFinalText) {
  ChildDevice device(3);
  pb::ChildDeviceConfig config = Config(600, 1, {}, "0101800104800A0700");
  // The switch takes effect before the register text is applied; in the reverse order the ADXL343
  // would lose the periodic measurement that the text turns on.
  config.set_disable_periodic_measurement(true);
  device.SetNextConfig(config);
  EXPECT_EQ(device.next_register_config(), "0101800104800A0700");
  // Periodic measurement is off everywhere except where the register text
  // switched it on again (bit 15 of the ADXL343 register).
  EXPECT_EQ(device.next_final_register_config(),
            "07"
            "0000"
            "00"
            "08"
            "00000000"
            "0A000000"
            "0180"
            "01"
            "04"
            "800A0700"
            "0200000003000000040000000500000006000000");
  // The final text carries 0 as the interval because periodic measurement is off, while the proxy
  // keeps the configured 600 s. The power is written either way, 0A000000 = 10 dBm.
  EXPECT_EQ(device.next_proxy().interval_of_measurement(), 600000U);
}

TEST(ChildDeviceTest, TruncatedRegisterTextAppliesItsFirstRegister) {
  LogLines log;
  ChildDevice device(7);
  // Two registers announced: TMP117 with periodic measurement, then an
  // ADXL343 register that stops inside its value.
  pb::ChildDeviceConfig config = Config(180, 2, {},
                                        "02"
                                        "0580"
                                        "00"
                                        "00"
                                        "0100"
                                        "01"
                                        "04"
                                        "C4");
  config.set_disable_periodic_measurement(true);
  device.SetNextConfig(config);
  // The number in the warning is the device's own, 7; the configuration itself says 3.
  EXPECT_EQ(log.Take(),
            std::vector<std::string>{"WARNING: invalid sensor register configuration: 7"});
  // The first register takes effect although the text breaks off later, so the TMP117 is on again,
  // while the SI7021, which the text does not name, stays off.
  EXPECT_TRUE(device.next_proxy().tmp117().IsPeriodicMeasurementEnabled());
  EXPECT_FALSE(device.next_proxy().si7021().IsPeriodicMeasurementEnabled());
  // The size byte announces four bytes and only C4 follows, so the event 1 that stands before it
  // must not take effect.
  EXPECT_EQ(device.next_proxy().adxl343().GetEventId(), 0);
  EXPECT_EQ(device.next_register_config(), "020580000001000104C4");
}

TEST(ChildDeviceTest, NextConfigKeepsTheSlotState) {
  ChildDevice device(3);
  // The overload that takes a configuration keeps the state, just as the one without arguments
  // does.
  device.set_next_state(kConfigStateWaiting);
  device.SetNextConfig(Config(180, 2));
  EXPECT_EQ(device.next_state(), kConfigStateWaiting);
}

}  // namespace
}  // namespace tessaro_sensor_agent
