/*
 * Checks the simulator's register encoders by a round trip: a physical quantity is encoded, the
 * register is converted as the agent would do it, and the result is compared with the values the
 * encoder recorded and with the quantity meant. A table of cases feeds one shared check. Further
 * tests fix the hexadecimal value text and the event marking, which the round trip does not look
 * at directly.
 */
#include "parent_device_sim/chip_encoders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "parent_device_sim/tests/agent_conversion.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

// Every register converts, with the agent's own proxies, into exactly the
// values that the simulator records for it, and those values lie within
// the chip's resolution of what was meant.
struct EncoderCase {
  const char* name;
  std::function<EncodedRegister()> encode;
  std::vector<double> meant;  // per value, NaN for events without a value
  // An absolute tolerance in the unit of the value, shared by all values of the case. Zero demands
  // an exact match.
  double resolution;
};

void CheckAgainstTheAgent(const EncoderCase& c) {
  SCOPED_TRACE(c.name);
  const EncodedRegister encoded = c.encode();
  const std::vector<ConvertedValue> converted = ConvertAsTheAgent(encoded.reg);
  // These must be ASSERTs because the loop below indexes all three vectors with the same i. A
  // failure leaves only this function, so the remaining cases still run.
  ASSERT_EQ(converted.size(), encoded.values.size());
  ASSERT_EQ(c.meant.size(), encoded.values.size());
  for (std::size_t i = 0; i < converted.size(); ++i) {
    SCOPED_TRACE(converted[i].type);
    EXPECT_EQ(converted[i].type, encoded.values[i].type);
    if (!encoded.values[i].has_value) continue;
    // The encoder has to record the value after rounding to the register's steps, not the argument
    // it was given, or this exact comparison fails.
    EXPECT_EQ(converted[i].value, encoded.values[i].value);  // bit for bit
    // NaN leaves out only the comparison with what was meant. The second ads1115 value is such a
    // case, though its type is still checked above.
    if (!std::isnan(c.meant[i])) {
      EXPECT_NEAR(encoded.values[i].value, c.meant[i], c.resolution);
    }
  }
}

TEST(ChipEncodersTest, RegistersConvertBackToTheRecordedValues) {
  const double kEvent = NAN;
  // The five numbers differ, so a swapped field shows up. They come back in another order, as 7,
  // 0, 5000, 30, -20.
  const Ads1115Calibration calibration{0, 30, 5000, -20, 7};
  // An RSSI of -300 is expected as -128, the lowest value of a signed byte. The opt3001 tolerances
  // grow with the reading because that chip's step size doubles from range to range.
  const std::vector<EncoderCase> cases = {
      {"rssi", [] { return EncodeRssi(-67); }, {-67}, 0},
      {"rssi clamped", [] { return EncodeRssi(-300); }, {-128}, 0},
      {"battery", [] { return EncodeBatteryVoltage(3.137); }, {3.137}, 0.005},
      {"battery alert", [] { return EncodeBatteryAlert(); }, {kEvent}, 0},
      {"si7021", [] { return EncodeSi7021(21.37, 45.2); }, {21.37, 45.2}, 0.02},
      {"si7021 cold and dry", [] { return EncodeSi7021(-20.0, 0.5); }, {-20.0, 0.5}, 0.02},
      {"tmp117", [] { return EncodeTmp117(25.0); }, {25.0}, 0},
      {"tmp117 below zero", [] { return EncodeTmp117(-3.3); }, {-3.3}, 0.004},
      {"opt3001 dim", [] { return EncodeOpt3001(3.21); }, {3.21}, 0.005},
      {"opt3001 bright", [] { return EncodeOpt3001(812.5); }, {812.5}, 0.2},
      {"opt3001 sunlight", [] { return EncodeOpt3001(60000.0); }, {60000.0}, 10.0},
      {"opt3001 high detected", [] { return EncodeOpt3001Event(1, true); }, {1.0}, 0},
      {"opt3001 low cleared", [] { return EncodeOpt3001Event(2, false); }, {0.0}, 0},
      {"adxl343 at rest", [] { return EncodeAdxl343(0.03, -0.05, 9.8); }, {0.03, -0.05, 9.8}, 0.02},
      {"adxl343 tap", [] { return EncodeAdxl343Event(1); }, {kEvent}, 0},
      {"adxl343 free fall", [] { return EncodeAdxl343Event(3); }, {kEvent}, 0},
      {"mrms501a field", [] { return EncodeMrms501a(0, true); }, {1.0}, 0},
      {"mrms501a open event", [] { return EncodeMrms501a(1, false); }, {0.0}, 0},
      {"ads1115",
       [=] { return EncodeAds1115Pb36(22.4, calibration); },
       {22.4, NAN, 7, 0, 5000, 30, -20},
       0.01},
      {"repeater link", [] { return EncodeRepeaterLink(-58, 212); }, {-58, 212}, 0},
  };
  for (const EncoderCase& c : cases) CheckAgainstTheAgent(c);
}

TEST(ChipEncodersTest, ValueTextIsTheRegistersHexadecimalValue) {
  // One TMP117 step is 0.0078125 degrees, so 25.0 is exactly 3200 steps, 0x0C80, written low byte
  // first as 800C.
  EXPECT_EQ(ValueText(EncodeTmp117(25.0).reg), "800C");
  // The last four digits, 2C01, are 0x012C, or 300: the voltage in hundredths of a volt.
  EXPECT_EQ(ValueText(EncodeBatteryVoltage(3.0).reg), "00002C01");
  EXPECT_EQ(ValueText(EncodeAdxl343Event(1).reg), "");
}

TEST(ChipEncodersTest, EventRegistersAreMarkedAsEvents) {
  EXPECT_TRUE(EncodeAdxl343Event(1).is_event);
  EXPECT_TRUE(EncodeOpt3001Event(1, true).is_event);
  EXPECT_TRUE(EncodeMrms501a(1, true).is_event);
  EXPECT_TRUE(EncodeBatteryAlert().is_event);
  // The detection state is true here as in the event above, so the first argument, 0 or 1, is what
  // decides.
  EXPECT_FALSE(EncodeMrms501a(0, true).is_event);
  EXPECT_FALSE(EncodeSi7021(20, 50).is_event);
  // The detection state of an illuminance event rides in the register id.
  EXPECT_EQ(EncodeOpt3001Event(1, true).reg.id, 0x1002);
  // The two ids differ only in bit 12, which is set while the condition is detected.
  EXPECT_EQ(EncodeOpt3001Event(1, false).reg.id, 0x0002);
}

}  // namespace
}  // namespace tessaro_sensor_agent::parent_device_sim
