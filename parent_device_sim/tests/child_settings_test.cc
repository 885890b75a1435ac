/*
 * Checks both halves of a child device's configuration: the register text as it travels on the
 * line, and the settings a simulated child derives from it. Text is decoded with the gateway
 * library or taken from the agent's own proxy, then handed to ApplyConfiguration, which changes a
 * ChildSettings in place and returns whether every register was usable. The cases cover default
 * text, changed values, zero and very short intervals, and registers that must be skipped.
 */
#include "parent_device_sim/child_settings.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "device_gateway/devices/child_device_proxy.h"
#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

namespace gp = gateway_protocol;
using gp::SensorId;

// Parses with the library's ReadData, which takes the position by reference, so it starts at the
// first character, the register count.
std::list<gp::SensorRegister> Decode(const std::string& text) {
  std::list<gp::SensorRegister> registers;
  unsigned int pos = 0;
  ReadData(text, pos, registers);
  return registers;
}

TEST(ChildSettingsTest, TheAgentsDefaultConfigurationText) {
  ChildSettings settings;
  settings.interval_ms = 1234;
  // The text reads 07 registers, then id 0000, event 00, length 08 and the value. Numbers are low
  // byte first: 20BF0200 is 0x0002BF20, or 180000 ms, and 0D000000 is 13 dBm. The six entries 0180
  // to 0680 have no value; bit 15 of ids 0x8001 to 0x8006 alone switches periodic measurement on.
  EXPECT_TRUE(ApplyConfiguration(
      Decode("070000000820BF02000D000000018000000280000003800000048000000580000006800000"),
      settings));
  EXPECT_EQ(settings.interval_ms, 180000u);
  EXPECT_EQ(settings.tx_power_dbm, 13);
  for (unsigned short chip = 1; chip <= 6; ++chip) {
    EXPECT_TRUE(settings.chip(static_cast<SensorId>(chip)).periodic) << chip;
    EXPECT_EQ(settings.chip(static_cast<SensorId>(chip)).event_id, 0) << chip;
  }
}

TEST(ChildSettingsTest, WhatTheAgentsProxyWritesIsWhatTheChildRuns) {
  gp::ChildDeviceProxy proxy;
  proxy.SetDefaultConfigurationAll();
  proxy.set_interval_of_measurement(60000);
  proxy.set_tx_power_dbm(7);
  // Cleared before the event register is set, so the periodic flag expected below can only come
  // from bit 15 of id 0x8002.
  proxy.opt3001().EnablePeriodicMeasurement(false);
  gp::SensorRegister tap;
  tap.id = 0x8001;
  tap.event_id = 1;
  tap.value = {'8', '0', '0', 'A', '0', '7', '0', '0'};
  ASSERT_TRUE(proxy.adxl343().SetConfiguration(tap));
  gp::SensorRegister low_light;
  low_light.id = 0x8002;
  low_light.event_id = 2;
  low_light.value = {'3', '5', '4', 'C', 'A', '6', '4', 'E'};  // lower 0x4C35, upper 0x4EA6
  ASSERT_TRUE(proxy.opt3001().SetConfiguration(low_light));

  ChildSettings settings;
  EXPECT_TRUE(ApplyConfiguration(proxy.GetConfigurationList(), settings));
  EXPECT_EQ(settings.interval_ms, 60000u);
  EXPECT_EQ(settings.tx_power_dbm, 7);
  EXPECT_EQ(settings.chip(SensorId::kAdxl343).event_id, 1);
  EXPECT_TRUE(settings.chip(SensorId::kOpt3001).periodic);  // bit 15 came with the event register
  EXPECT_EQ(settings.chip(SensorId::kOpt3001).event_id, 2);
  EXPECT_EQ(settings.chip(SensorId::kOpt3001).lower_limit, 0x4C35);
  EXPECT_EQ(settings.chip(SensorId::kOpt3001).upper_limit, 0x4EA6);
}

TEST(ChildSettingsTest, IntervalZeroSwitchesPeriodicMeasurementOff) {
  ChildSettings settings;
  // The interval field is all zero and 07000000 is the power. Zero means off and stays zero; it is
  // not raised to the shortest interval as a small positive value is.
  EXPECT_TRUE(ApplyConfiguration(Decode("01000000080000000007000000"), settings));
  EXPECT_EQ(settings.interval_ms, 0u);
  EXPECT_EQ(settings.tx_power_dbm, 7);
}

TEST(ChildSettingsTest, RegistersThatDoNotDecodeAreSkippedAndTheRestApplies) {
  ChildSettings settings;
  // A child-device register cut short, an ADXL343 event 2 (unknown), an
  // unknown chip 9, then a good TMP117 register with periodic off.
  EXPECT_FALSE(ApplyConfiguration(Decode("04"
                                         "0000"
                                         "00"
                                         "02"
                                         "1027"
                                         "0180"
                                         "02"
                                         "00"
                                         "0980"
                                         "00"
                                         "00"
                                         "0500"
                                         "00"
                                         "00"),
                                  settings));
  // The bad registers make the result false but leave their targets at the defaults. Decoding
  // still reaches the last one, 0500, whose id 0x0005 lacks bit 15 and so turns periodic
  // measurement off.
  EXPECT_EQ(settings.interval_ms, ChildSettings::kDefaultIntervalMs);
  EXPECT_EQ(settings.chip(SensorId::kAdxl343).event_id, 0);
  EXPECT_FALSE(settings.chip(SensorId::kTmp117).periodic);
}

TEST(ChildSettingsTest, AnIntervalTooShortForTheLineIsRaised) {
  ChildSettings settings;
  // 0A000000 is 10 ms. Raising it counts as success, so the return value does not tell the caller
  // that the interval was changed.
  EXPECT_TRUE(ApplyConfiguration(Decode("01000000080A0000000D000000"), settings));
  EXPECT_EQ(settings.interval_ms, ChildSettings::kShortestIntervalMs);
}

}  // namespace
}  // namespace tessaro_sensor_agent::parent_device_sim
