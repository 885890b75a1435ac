// Conversions of every chip's registers into SensorData records, through the
// proxy that a child device hands out for the register's sensor id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "device_gateway/devices/child_device_proxy.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"
#include "device_gateway/testing/log_lines.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected results for an overflowing illuminance and for a temperature that cannot be computed.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

SensorRegister Reg(unsigned short id, unsigned char event, const std::string& hex) {
  SensorRegister reg;
  reg.id = id;
  reg.event_id = event;
  reg.value.assign(hex.begin(), hex.end());
  return reg;
}

// Little-endian s16 fields as register value text.
std::string Fields16(std::initializer_list<short> fields) {
  // Low byte first: -256 is 0xFF00 and becomes "00FF".
  std::string text;
  for (short field : fields) WriteData(text, field);
  return text;
}

// The value is compared with double_value(), so a record that holds an integer needs its own test.
struct Expected {
  SensorDataType type;
  double value;
};

// An empty records list means that the register is accepted but yields nothing.
struct ConversionCase {
  const char* name;
  SensorRegister reg;
  std::vector<Expected> records;
};

// Converts through the proxy of a default child device; corrections off.
std::list<SensorData> ConvertWith(ChildDeviceProxy& device, const SensorRegister& reg) {
  std::list<SensorData> out;
  // The mask removes the flag bits above the sensor id: 0x1002 and 0x2002 both lead to the proxy
  // for id 2.
  SensorProxy* proxy = device.GetSensorProxy(static_cast<SensorId>(reg.id & kSensorIdMask));
  // ASSERT_NE cannot be used in a function that returns a value, so the null case is recorded here
  // and guarded on the next line.
  EXPECT_NE(proxy, nullptr);
  if (proxy != nullptr) proxy->Convert(reg, out);
  return out;
}

void ExpectRecords(const std::list<SensorData>& out, const SensorRegister& reg,
                   const std::vector<Expected>& expected) {
  // Stops this helper on a size mismatch; otherwise the loop could step the iterator past the end
  // of out.
  ASSERT_EQ(out.size(), expected.size());
  auto record = out.begin();
  for (const Expected& e : expected) {
    // Records carry the plain sensor id, without the flag bits of the register's id.
    EXPECT_EQ(static_cast<unsigned int>(record->sensor_id()), reg.id & kSensorIdMask);
    EXPECT_EQ(record->type(), e.type);
    // NaN never compares equal, even to itself, so it needs a separate check.
    if (std::isnan(e.value)) {
      EXPECT_TRUE(std::isnan(record->double_value()));
    } else {
      EXPECT_DOUBLE_EQ(record->double_value(), e.value);
    }
    ++record;
  }
}

TEST(SensorProxyConversionTest, ConvertsEachChipWithItsFormula) {
  using T = SensorDataType;
  // The raw fields are little-endian. Battery text 2E01 is 0x012E = 302, thus 3.02 V, and the two
  // bytes before it do not matter. 256 acceleration digits give 9.78432, or 0.03822 per digit. A
  // raw si7021 temperature of 3 gives the same -46.85 as raw 0. For mrms501a the level is
  // inverted: 00 means that a field is present. In opt3001 ids, 0x1000 reports an event as
  // detected and 0x2000 as cleared.
  const std::vector<ConversionCase> cases = {
      {"child battery alert", Reg(0x0000, 1, ""), {{T::kBatteryAlertEvent, 0.0}}},
      {"child battery 3.02 V", Reg(0x0000, 2, "AABB2E01"), {{T::kBatteryVoltage, 3.02}}},
      {"child nothing for event 0", Reg(0x0000, 0, "00"), {}},
      {"adxl343 x -256",
       Reg(0x0001, 0, "0000" + Fields16({-256, 256, 0})),
       {{T::kAccelerationXAxisValue, -9.78432},
        {T::kAccelerationYAxisValue, 9.78432},
        {T::kAccelerationZAxisValue, 0.0}}},
      {"adxl343 single tap", Reg(0x0001, 1, ""), {{T::kSingleTapEvent, 0.0}}},
      {"adxl343 free fall", Reg(0x0001, 3, ""), {{T::kFreeFallEvent, 0.0}}},
      {"opt3001 overflow", Reg(0x0002, 0, "FFFF"), {{T::kIlluminanceValue, kInf}}},
      {"opt3001 zero", Reg(0x0002, 0, "0000"), {{T::kIlluminanceValue, 0.0}}},
      {"opt3001 largest", Reg(0x0002, 0, "FFBF"), {{T::kIlluminanceValue, 83865.6}}},
      {"opt3001 high detected", Reg(0x1002, 1, ""), {{T::kHighIlluminanceDetectionEvent, 1.0}}},
      {"opt3001 high cleared", Reg(0x2002, 1, ""), {{T::kHighIlluminanceDetectionEvent, 0.0}}},
      {"opt3001 low detected", Reg(0x1002, 2, ""), {{T::kLowIlluminanceDetectionEvent, 1.0}}},
      {"si7021 raw 0",
       Reg(0x0003, 0, "00000000"),
       {{T::kTemperatureValue, -46.85}, {T::kHumidityValue, 0.0}}},
      {"si7021 humidity clamped high",
       Reg(0x0003, 0, "0300FFFF"),
       {{T::kTemperatureValue, -46.85}, {T::kHumidityValue, 100.0}}},
      {"si7021 mid range",
       Reg(0x0003, 0,
           "7C66"
           "7C66"),
       {{T::kTemperatureValue, 23.495}, {T::kHumidityValue, 44.041}}},
      {"mrms501a field", Reg(0x0004, 0, "00"), {{T::kMagneticFieldDetectionValue, 1.0}}},
      {"mrms501a no field", Reg(0x0004, 0, "01"), {{T::kMagneticFieldDetectionValue, 0.0}}},
      {"mrms501a event", Reg(0x0004, 1, "00"), {{T::kMagneticFieldDetectionEvent, 1.0}}},
      {"tmp117 lowest", Reg(0x0005, 0, "0080"), {{T::kTemperatureValue, -256.0}}},
      {"tmp117 25 degrees", Reg(0x0005, 0, "800C"), {{T::kTemperatureValue, 25.0}}},
      {"repeater link",
       Reg(0x0FFE, 1, "C4FF0000"),
       {{T::kRepeaterRssi, -60.0}, {T::kRepeaterLqi, 255.0}}},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case keeps corrections and settings from leaking between cases.
    ChildDeviceProxy device;
    ExpectRecords(ConvertWith(device, c.reg), c.reg, c.records);
  }
}

TEST(SensorProxyConversionTest, ChildRssiIsASignedInteger) {
  ChildDeviceProxy device;
  // Byte 0x80 is read as signed, so it is -128 and not 128. The record is checked through
  // int_value(), which the table above does not cover.
  const std::list<SensorData> out = ConvertWith(device, Reg(0x0000, 255, "80"));
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out.front().type(), SensorDataType::kRssi);
  EXPECT_EQ(out.front().int_value(), -128);
}

// The points (x1, y1) and (x2, y2) span the adjustment line, M is the measured value and W is only
// passed on. Temperatures are in hundredths of a degree before conversion.
struct Ads1115Case {
  const char* name;
  std::vector<short> fields;  // M, x1, y1, x2, y2, W
  double temperature;
  std::vector<std::string> log;
};

TEST(SensorProxyConversionTest, Ads1115AdjustsOnTheLineThroughBothEndpoints) {
  // Inside the interval, M = 2500 lies halfway between 0 and 5000, so the adjustment is halfway
  // between 10 and -20, which is -5: 2495 gives 24.95. At M = -1000 the same line gives 10 + 6 =
  // 16, and -984 gives -9.84. When both points have the same x, the slope would divide by zero; y1
  // is used, so 2500 + 15 gives 25.15.
  const std::vector<Ads1115Case> cases = {
      {"range error", {-32768, 0, 10, 5000, -20, 7}, kNaN, {"WARNING: ads115_pb36: range error"}},
      {"reversed interval",
       {2500, 5000, 10, 0, -20, 7},
       kNaN,
       {"INFO: ads115_pb36: wrong temperature interval: [5000, 0]"}},
      {"one point, same adjustments",
       {2500, 1000, 15, 1000, 15, 7},
       25.15,
       {"INFO: ads115_pb36: both adjustment values are same: 15"}},
      {"one point, different adjustments", {2500, 1000, 15, 1000, 30, 7}, 25.15, {}},
      {"inside the interval", {2500, 0, 10, 5000, -20, 7}, 24.95, {}},
      {"left of the interval is extrapolated",
       {-1000, 0, 10, 5000, -20, 7},
       -9.84,
       {"WARNING: ads115_pb36: measured value is less than left endpoint: -1000, 0"}},
  };
  for (const Ads1115Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created before the conversion and anew for each case, so that lines from one case do not
    // count for the next.
    LogLines log;
    ChildDeviceProxy device;
    const auto& f = c.fields;
    const SensorRegister reg = Reg(0x0006, 0, Fields16({f[0], f[1], f[2], f[3], f[4], f[5]}));
    using T = SensorDataType;
    // The records do not follow the wire order: after the temperature come M, W, x1, x2, y1 and
    // y2. All seven are expected even when the temperature is NaN. The factor 1.0 makes each short
    // a double, since a braced list does not allow that conversion implicitly.
    ExpectRecords(ConvertWith(device, reg), reg,
                  {{T::kTemperatureValue, c.temperature},
                   {T::kTemperatureAdjustment1Value, 1.0 * f[0]},
                   {T::kTemperatureAdjustment2Value, 1.0 * f[5]},
                   {T::kTemperatureAdjustment3Value, 1.0 * f[1]},
                   {T::kTemperatureAdjustment4Value, 1.0 * f[3]},
                   {T::kTemperatureAdjustment5Value, 1.0 * f[2]},
                   {T::kTemperatureAdjustment6Value, 1.0 * f[4]}});
    // An empty expected list is a check too: those cases must log nothing.
    EXPECT_EQ(log.Take(), c.log);
  }
}

TEST(SensorProxyConversionTest, CorrectionsAreAddedWhereSwitchedOn) {
  ChildDeviceProxy device;
  // Only the y axis gets a correction, so x and z below must keep their uncorrected values.
  device.adxl343().SetYCorrection(0.5);
  device.opt3001().SetCorrection(10.0);
  device.si7021().SetHumidityCorrection(-1.0);
  device.tmp117().SetCorrection(-0.25);
  using T = SensorDataType;
  const SensorRegister adxl = Reg(0x0001, 0, "0000" + Fields16({-256, 256, 0}));
  ExpectRecords(ConvertWith(device, adxl), adxl,
                {{T::kAccelerationXAxisValue, -9.78432},
                 {T::kAccelerationYAxisValue, 9.78432 + 0.5},
                 {T::kAccelerationZAxisValue, 0.0}});
  // An overflow stays infinite: no correction is added to it.
  const SensorRegister overflow = Reg(0x0002, 0, "FFFF");
  ExpectRecords(ConvertWith(device, overflow), overflow, {{T::kIlluminanceValue, kInf}});
  const SensorRegister zero = Reg(0x0002, 0, "0000");
  ExpectRecords(ConvertWith(device, zero), zero, {{T::kIlluminanceValue, 10.0}});
  // Humidity is clamped after the correction.
  const SensorRegister si = Reg(0x0003, 0,
                                "7C66"
                                "0000");
  // Raw humidity 0 with a correction of -1.0 must give 0.0 and not a negative value. The
  // temperature stays at 23.495, since only humidity is corrected.
  ExpectRecords(ConvertWith(device, si), si,
                {{T::kTemperatureValue, 23.495}, {T::kHumidityValue, 0.0}});
  const SensorRegister tmp = Reg(0x0005, 0, "800C");
  ExpectRecords(ConvertWith(device, tmp), tmp, {{T::kTemperatureValue, 24.75}});

  // Switching off must restore the uncorrected results on the same device: y returns to 9.78432
  // and the tmp117 temperature from 24.75 to 25.0.
  device.adxl343().SetUsesCorrectionValue(false);
  device.tmp117().SetUsesCorrectionValue(false);
  ExpectRecords(ConvertWith(device, adxl), adxl,
                {{T::kAccelerationXAxisValue, -9.78432},
                 {T::kAccelerationYAxisValue, 9.78432},
                 {T::kAccelerationZAxisValue, 0.0}});
  ExpectRecords(ConvertWith(device, tmp), tmp, {{T::kTemperatureValue, 25.0}});
}

struct ErrorCase {
  SensorRegister reg;
  const char* error;
};

TEST(SensorProxyConversionTest, RejectsUnsupportedEventsAndShortValuesWithoutRecords) {
  // Some texts depend on the order of checks. With event 2 and an empty value, adxl343 reports the
  // event but mrms501a reports the short value. The repeater also checks the size first. The 0G00
  // value has enough bytes, so it passes the size check and fails only on decoding.
  const std::vector<ErrorCase> cases = {
      {Reg(0x0000, 3, "00"), "child device: unsupported event: 3"},
      {Reg(0x0000, 2, "000000"), "battery voltage value not found"},
      {Reg(0x0000, 255, ""), "rssi value not found"},
      {Reg(0x0001, 2, ""), "adxl343: unsupported event: 2"},
      {Reg(0x0001, 0, "00000000000000"), "sensor register's value is too short"},
      {Reg(0x0002, 3, "0000"), "opt3001: unsupported event: 3"},
      {Reg(0x0002, 0, "00"), "sensor register's value is too short"},
      {Reg(0x0003, 1, "00000000"), "si7021: unsupported event: 1"},
      {Reg(0x0003, 0, "000000"), "sensor register's value is too short"},
      {Reg(0x0004, 2, "00"), "mrms501a: unsupported event: 2"},
      {Reg(0x0004, 2, ""), "sensor register's value is too short"},
      {Reg(0x0005, 255, "0000"), "tmp117: unsupported event: 255"},
      {Reg(0x0005, 0, "00"), "sensor register's value is too short"},
      {Reg(0x0006, 1, Fields16({0, 0, 0, 0, 0, 0})), "ads115_pb36: : unsupported event: 1"},
      {Reg(0x0006, 0, "0000000000000000000000"),
       "ads115_pb36: : sensor register's value is too short"},
      {Reg(0x0FFE, 2, "00000000"), "repeater-device: unsupported event: 2"},
      {Reg(0x0FFE, 2, "000000"), "repeater-device: sensor register's value is too short"},
      // Whole bytes count: a trailing half byte does not make a value long
      // enough.
      {Reg(0x0005, 0, "000"), "sensor register's value is too short"},
      {Reg(0x0005, 0, "0G00"), "not hex character: 'G'"},
      {Reg(0x0003, 0, "00000G00"), "not hex character: 'G'"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.error);
    ChildDeviceProxy device;
    std::list<SensorData> out;
    SensorProxy* proxy = device.GetSensorProxy(static_cast<SensorId>(c.reg.id & kSensorIdMask));
    ASSERT_NE(proxy, nullptr);
    try {
      proxy->Convert(c.reg, out);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    // Checked after the throw: in the last case the first si7021 field is valid and the second is
    // not, so no record may be added before both are decoded.
    EXPECT_THAT(out, IsEmpty());
  }
}

TEST(SensorProxyConversionTest, SensorDataTypesHaveTheirPrintedNames) {
  EXPECT_STREQ(ConvertSensorDataTypeToCString(SensorDataType::kUnknown), "unknown");
  EXPECT_STREQ(ConvertSensorDataTypeToCString(SensorDataType::kRssi), "rssi");
  EXPECT_STREQ(ConvertSensorDataTypeToCString(SensorDataType::kMagneticFieldDetectionValue),
               "magnetic-field-detection-value");
  EXPECT_STREQ(ConvertSensorDataTypeToCString(SensorDataType::kTemperatureAdjustment8Value),
               "temperature-adjustment-8-value");
  // The two repeater types have no printed name and share "unknown" with values outside the enum,
  // so the text cannot identify them.
  EXPECT_STREQ(ConvertSensorDataTypeToCString(SensorDataType::kRepeaterRssi), "unknown");
  EXPECT_STREQ(ConvertSensorDataTypeToCString(SensorDataType::kRepeaterLqi), "unknown");
  EXPECT_STREQ(ConvertSensorDataTypeToCString(static_cast<SensorDataType>(0xFFFF)), "unknown");
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
