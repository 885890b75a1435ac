/*
 * Checks the faults that the simulator puts on its outgoing lines: altered CRC digits, and junk
 * before or within a line. The damage is judged by the gateway library's own reader, through a
 * port that hands back a prepared line, so a fault counts only if the agent's code would notice
 * it. Rates of 1 and 0 make faults certain or absent, while middling rates are checked by counting
 * over many lines.
 */
#include "parent_device_sim/fault_injector.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "device_gateway/gateway_protocol/error.h"
#include "parent_device_sim/simulator_port.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

namespace gp = gateway_protocol;

// Reads back what a port wrote, through the library's CRC check.
class LoopbackPort : public gp::IOPort {
 public:
  std::string ReadLine() override { return line; }
  void WriteLine(const std::string&) override {}
  std::string line;
};

// Only a CRC mismatch gives false. A malformed line throws a different error, which passes through
// and fails the test, so the two kinds of damage are not confused.
bool PassesCrcCheck(const std::string& line) {
  LoopbackPort port;
  port.line = line;
  try {
    port.ReadLineCrc();
    return true;
  } catch (const gp::CrcError&) {
    return false;
  }
}

TEST(FaultInjectorTest, ADamagedLineIsStillHexadecimalButFailsItsCrc) {
  FaultInjector faults(FaultRates{1.0, 0.0}, RandomSource(3));
  for (int i = 0; i < 200; ++i) {
    std::string line = "0500000020AE";
    ASSERT_TRUE(PassesCrcCheck(line));
    ASSERT_TRUE(faults.MaybeDamageCrc(line));
    // The first eight digits are the message and the last four its CRC. Only the CRC may change,
    // and only into other hexadecimal digits, or the line would count as malformed instead.
    EXPECT_EQ(line.substr(0, 8), "05000000");
    EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
    EXPECT_FALSE(PassesCrcCheck(line)) << line;
  }
}

TEST(FaultInjectorTest, NoiseNeverHoldsALineStartOrALineFeed) {
  FaultInjector faults(FaultRates{0.0, 1.0}, RandomSource(4));
  for (int i = 0; i < 500; ++i) {
    std::string line = "0500000020AE";
    bool garbled = false;
    const std::string noise = faults.MaybeNoise(line, garbled);
    ASSERT_EQ(noise.empty(), garbled);  // junk before the line, or within it
    for (const std::string& junk : {noise, line}) {
      EXPECT_EQ(junk.find(':'), std::string::npos);
      EXPECT_EQ(junk.find('\n'), std::string::npos);
    }
    const std::size_t cr = noise.find('\r');
    // A carriage return ends a line, so it may only close a junk line of its own. Within the real
    // line it would cut the message in two.
    EXPECT_TRUE(cr == std::string::npos || cr == noise.size() - 1);
    EXPECT_EQ(line.find('\r'), std::string::npos);
  }
  EXPECT_EQ(faults.noise_bursts() + faults.garbled_lines(), 500u);
}

// Junk within a line holds no hexadecimal digit: the agent finds the line
// malformed, and taking the junk out gives the line back.
TEST(FaultInjectorTest, AGarbledLineIsMalformedAndHoldsTheLineAroundTheJunk) {
  FaultInjector faults(FaultRates{0.0, 1.0}, RandomSource(7));
  int garbled_lines = 0;
  // At noise rate 1 each line gets noise, but only some get it inside. The loop runs until 100
  // garbled lines have been seen and skips the rest.
  while (garbled_lines < 100) {
    std::string line = "0500000020AE";
    bool garbled = false;
    faults.MaybeNoise(line, garbled);
    if (!garbled) continue;
    ++garbled_lines;
    LoopbackPort port;
    port.line = line;
    EXPECT_THROW(port.ReadLineCrc(), gp::MalformedLineError) << line;
    std::string hex;
    for (const char c : line) {
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    }
    EXPECT_EQ(hex, "0500000020AE");
  }
  EXPECT_EQ(faults.garbled_lines(), 100u);
}

TEST(FaultInjectorTest, FaultsComeAtTheGivenRateAndNoneAtRateZero) {
  FaultInjector none(FaultRates{0.0, 0.0}, RandomSource(5));
  FaultInjector some(FaultRates{0.3, 0.1}, RandomSource(5));
  for (int i = 0; i < 4000; ++i) {
    std::string line = "0500000020AE";
    EXPECT_FALSE(none.MaybeDamageCrc(line));
    bool garbled = false;
    EXPECT_TRUE(none.MaybeNoise(line, garbled).empty());
    EXPECT_FALSE(garbled);
    some.MaybeDamageCrc(line);
    some.MaybeNoise(line, garbled);
  }
  // 4000 lines at rate 0.3 give about 1200 damaged ones, and at 0.1 about 400 with noise. Bursts
  // and garbled lines are added up because one noise fault becomes either the one or the other.
  EXPECT_NEAR(static_cast<double>(some.damaged_lines()), 1200.0, 120.0);
  EXPECT_NEAR(static_cast<double>(some.noise_bursts() + some.garbled_lines()), 400.0, 80.0);
}

TEST(FaultInjectorTest, TheParentDeviceInfoLineIsNeverDamaged) {
  FaultInjector faults(FaultRates{1.0, 0.0}, RandomSource(6));
  SimulatorPort port(&faults);
  // Type 08 in the header marks the parent device info. At a CRC error rate of 1 only this
  // exemption keeps it whole; the time request after it is damaged.
  port.WriteLineCrc(
      "01000008020201"
      "2B1A"
      "01"
      "53494D504152454E543030303031");
  port.WriteLineCrc("02000010");
  const std::string& output = port.output();
  // Lines are written as ":", text and a carriage return, and split is the index just after the
  // first return. For ":AB\r" split is 4, and substr(1, 2) gives "AB" without the frame.
  const std::size_t split = output.find('\r') + 1;
  EXPECT_TRUE(PassesCrcCheck(output.substr(1, split - 2)));
  EXPECT_FALSE(PassesCrcCheck(output.substr(split + 1, output.size() - split - 2)));
}

}  // namespace
}  // namespace tessaro_sensor_agent::parent_device_sim
