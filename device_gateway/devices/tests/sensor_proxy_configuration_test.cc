// Configuration registers of the proxies: defaults, clamps, what each chip
// reads and writes, and the configuration list of a child device.
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "device_gateway/devices/child_device_proxy.h"
#include "device_gateway/devices/repeater_device_proxy.h"
#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// The text starts with the count, 07. Each register then has a little-endian id, an event, a value
// length in bytes and the value. The first value begins with 20BF0200, which is 0x0002BF20 or
// 180000 ms-style interval digits, followed by 0D for tx power 13. The chips follow with bit
// 0x8000 set in their ids and empty values.
constexpr const char* kDefaultListText =
    "070000000820BF02000D000000018000000280000003800000048000000580000006800000";

// The value keeps the hex characters themselves, two per byte, so "800A" is a two-byte value
// stored as four characters.
SensorRegister Reg(unsigned short id, unsigned char event, const std::string& hex) {
  SensorRegister reg;
  reg.id = id;
  reg.event_id = event;
  reg.value.assign(hex.begin(), hex.end());
  return reg;
}

std::string Text(const std::list<SensorRegister>& registers) {
  std::string text;
  WriteData(text, registers);
  return text;
}

// Parses from the start of the text and does not check that pos reached its end; a malformed text
// throws out of the helper.
std::list<SensorRegister> Decode(const std::string& text) {
  std::list<SensorRegister> registers;
  unsigned int pos = 0;
  ReadData(text, pos, registers);
  return registers;
}

std::string ValueOf(const SensorRegister& reg) {
  return std::string(reg.value.begin(), reg.value.end());
}

TEST(SensorProxyConfigurationTest, DefaultConfigurationListHasItsFixedText) {
  ChildDeviceProxy device;
  EXPECT_EQ(Text(device.GetConfigurationList()), kDefaultListText);
  // Two settings that show in the list are changed first, so the second comparison proves a reset
  // and not just untouched defaults.
  device.set_interval_of_measurement(60000);
  device.adxl343().set_event_id(ADXL343Proxy::kEventSingleTap);
  device.SetDefaultConfigurationAll();
  EXPECT_EQ(Text(device.GetConfigurationList()), kDefaultListText);
}

// Values outside the range move to the nearest bound and are not refused: the interval stays
// within 10000 to 10800000 and tx power within 7 to 13. One value inside each range shows that it
// passes unchanged.
TEST(SensorProxyConfigurationTest, IntervalAndTxPowerAreClamped) {
  ChildDeviceProxy device;
  device.set_interval_of_measurement(0);
  EXPECT_EQ(device.interval_of_measurement(), 10000U);
  device.set_interval_of_measurement(10800001);
  EXPECT_EQ(device.interval_of_measurement(), 10800000U);
  device.set_interval_of_measurement(90000);
  EXPECT_EQ(device.interval_of_measurement(), 90000U);
  device.set_tx_power_dbm(20);
  EXPECT_EQ(device.tx_power_dbm(), 13);
  device.set_tx_power_dbm(-5);
  EXPECT_EQ(device.tx_power_dbm(), 7);
  device.set_tx_power_dbm(10);
  EXPECT_EQ(device.tx_power_dbm(), 10);
}

TEST(SensorProxyConfigurationTest, ChildRegisterWritesIntervalZeroWhilePeriodicIsOff) {
  ChildDeviceProxy device;
  device.set_interval_of_measurement(60000);
  device.set_tx_power_dbm(7);
  // 60000 is 0x0000EA60, written low byte first as 60EA0000; tx power 7 follows as 07000000.
  EXPECT_EQ(ValueOf(device.GetConfiguration()), "60EA000007000000");
  device.EnablePeriodicMeasurementAll(false);
  // With periodic measurement off, the interval field becomes zero and the chip ids lose bit
  // 0x8000, so 0180 turns into 0100. The getter below still returns 60000, so the setting survives
  // being switched off.
  EXPECT_EQ(Text(device.GetConfigurationList()),
            "07000000080000000007000000010000000200000003000000040000000500000006000000");
  EXPECT_EQ(device.interval_of_measurement(), 60000U);
}

// The register asks for interval 10000 (10270000) and tx power 7. It is accepted, yet the defaults
// 180000 and 13 remain. A true result here means that the register is well formed, not that it was
// stored.
TEST(SensorProxyConfigurationTest, ChildRegisterIsOnlyChecked) {
  ChildDeviceProxy device;
  EXPECT_TRUE(device.SetConfiguration(Reg(0x0000, 0, "10270000070000")));
  EXPECT_EQ(device.interval_of_measurement(), 180000U);
  EXPECT_EQ(device.tx_power_dbm(), 13);
  EXPECT_TRUE(device.IsPeriodicMeasurementEnabled());
  EXPECT_FALSE(device.SetConfiguration(Reg(0x0000, 0, "10270000")));  // no tx power
  EXPECT_FALSE(device.SetConfiguration(Reg(0x0001, 0, "10270000070000")));
}

TEST(SensorProxyConfigurationTest, SingleTapTextAppliesToTheAccelerometer) {
  ChildDeviceProxy device;
  // One register: id 0x8001, event 1, length 4. The value 800A0700 gives threshold 0x80 = 128,
  // duration 0x0A = 10 and axes 7, and bit 0x8000 of the id switches periodic measurement on.
  EXPECT_TRUE(device.SetConfigurationList(Decode("0101800104800A0700")));
  const ADXL343Proxy& adxl = device.adxl343();
  EXPECT_EQ(adxl.GetEventId(), 1);
  EXPECT_EQ(adxl.tap_threshold(), 128);
  EXPECT_EQ(adxl.tap_duration(), 10);
  EXPECT_EQ(adxl.tap_axes(), 7);
  EXPECT_TRUE(adxl.IsPeriodicMeasurementEnabled());
  const SensorRegister reg = adxl.GetConfiguration();
  EXPECT_EQ(reg.id, 0x8001);
  EXPECT_EQ(reg.event_id, 1);
  EXPECT_EQ(ValueOf(reg), "800A0700");
}

TEST(SensorProxyConfigurationTest, ChipRegistersAreReadAsTheEventSays) {
  ChildDeviceProxy device;
  // Free fall without periodic measurement; the tap fields stay.
  ASSERT_TRUE(device.adxl343().SetConfiguration(Reg(0x0001, 3, "083F0000")));
  EXPECT_EQ(device.adxl343().free_fall_threshold(), 8);
  EXPECT_EQ(device.adxl343().free_fall_time(), 63);
  EXPECT_FALSE(device.adxl343().IsPeriodicMeasurementEnabled());
  EXPECT_EQ(ValueOf(device.adxl343().GetConfiguration()), "083F0000");
  // Low illuminance: lower limit first.
  ASSERT_TRUE(device.opt3001().SetConfiguration(Reg(0x8002, 2, "354CA64E")));
  EXPECT_EQ(device.opt3001().lower_limit(), 0x4C35);
  EXPECT_EQ(device.opt3001().upper_limit(), 0x4EA6);
  EXPECT_EQ(ValueOf(device.opt3001().GetConfiguration()), "354CA64E");
  // The event decides the order of the limits: event 1 puts the upper limit first, event 2 the
  // lower one. C439 read low byte first is 0x39C4.
  ASSERT_TRUE(device.opt3001().SetConfiguration(Reg(0x8002, 1, "C439C409")));
  EXPECT_EQ(device.opt3001().upper_limit(), 0x39C4);
  EXPECT_EQ(device.opt3001().lower_limit(), 0x09C4);
  // Event 0 keeps the stored fields but writes no value.
  ASSERT_TRUE(device.opt3001().SetConfiguration(Reg(0x8002, 0, "")));
  EXPECT_EQ(device.opt3001().upper_limit(), 0x39C4);
  EXPECT_EQ(ValueOf(device.opt3001().GetConfiguration()), "");
  ASSERT_TRUE(device.mrms501a().SetConfiguration(Reg(0x8004, 1, "")));
  EXPECT_EQ(device.mrms501a().GetConfiguration().event_id, 1);
  // Event 5 is accepted for this chip; the id without bit 0x8000 is what turns its periodic
  // measurement off.
  ASSERT_TRUE(device.si7021().SetConfiguration(Reg(0x0003, 5, "")));
  EXPECT_FALSE(device.si7021().IsPeriodicMeasurementEnabled());
}

// Each register fails for one reason: event, length, digit or id. The encoded list is compared
// before and after, so a partly applied register that alters the text would show.
TEST(SensorProxyConfigurationTest, RefusedRegistersChangeNothing) {
  ChildDeviceProxy device;
  const std::string before = Text(device.GetConfigurationList());
  EXPECT_FALSE(device.adxl343().SetConfiguration(Reg(0x0001, 2, "")));        // unknown event
  EXPECT_FALSE(device.adxl343().SetConfiguration(Reg(0x0001, 1, "800A")));    // too short
  EXPECT_FALSE(device.adxl343().SetConfiguration(Reg(0x0001, 1, "800AX7")));  // bad digit
  EXPECT_FALSE(device.opt3001().SetConfiguration(Reg(0x0002, 3, "")));
  EXPECT_FALSE(device.opt3001().SetConfiguration(Reg(0x0002, 1, "C439")));
  EXPECT_FALSE(device.mrms501a().SetConfiguration(Reg(0x0004, 2, "")));
  EXPECT_FALSE(device.tmp117().SetConfiguration(Reg(0x0003, 0, "")));  // another chip's id
  EXPECT_EQ(Text(device.GetConfigurationList()), before);
}

TEST(SensorProxyConfigurationTest, ListAppliesWhatItCanAndSkipsRepeaterRegisters) {
  ChildDeviceProxy device;
  // The repeater's id 0x0FFE is passed over without making the result false. Id 0x0004 has no
  // 0x8000 bit, so it leaves the chip with event 1 and periodic measurement off.
  std::list<SensorRegister> registers = {Reg(0x0FFE, 0, ""), Reg(0x0004, 1, "")};
  EXPECT_TRUE(device.SetConfigurationList(registers));
  // Id 7 has no proxy and event 9 is unknown, so the result is false. The valid register between
  // them is still applied, which means that a false result does not imply an unchanged device.
  registers = {Reg(0x0007, 0, ""), Reg(0x8004, 0, ""), Reg(0x0001, 9, "")};
  EXPECT_FALSE(device.SetConfigurationList(registers));
  EXPECT_EQ(device.mrms501a().GetEventId(), 0);  // applied despite the others
  EXPECT_TRUE(device.mrms501a().IsPeriodicMeasurementEnabled());
}

TEST(SensorProxyConfigurationTest, ProxiesAreFoundBySensorId) {
  ChildDeviceProxy device;
  EXPECT_EQ(device.GetSensorProxy(SensorId::kChildDevice), &device);
  EXPECT_EQ(device.GetSensorProxy(SensorId::kTmp117), &device.tmp117());
  // The repeater proxy is one shared instance and not a member of the device, unlike the chip
  // proxies.
  EXPECT_EQ(device.GetSensorProxy(SensorId::kRepeaterDevice), &RepeaterDeviceProxy::Instance());
  EXPECT_EQ(device.GetSensorProxy(static_cast<SensorId>(7)), nullptr);
  EXPECT_TRUE(RepeaterDeviceProxy::Instance().SetConfiguration(Reg(0x0FFE, 3, "")));
  EXPECT_FALSE(RepeaterDeviceProxy::Instance().SetConfiguration(Reg(0x0FFD, 0, "")));
}

// A correction is not part of the configuration: the reset leaves it switched on.
TEST(SensorProxyConfigurationTest, DefaultsKeepTheCorrections) {
  ChildDeviceProxy device;
  device.tmp117().SetCorrection(1.0);
  device.SetDefaultConfigurationAll();
  EXPECT_TRUE(device.tmp117().UsesCorrectionValue());
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
