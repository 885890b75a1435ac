// `tessaro-sensorctl status` on the running system, and the agent's link
// counters against the faults that the simulator injected: its summary says
// how many lines it sent with a damaged CRC and how many noise garbled, and
// the agent counted exactly as many CRC errors and malformed lines, and
// answered each with a Nack. The tests run in this order on the one system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "end_to_end_tests/system_test_support.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

// The whole number that starts at `position` in `text`; -1 when none does.
long long NumberAt(const std::string& text, std::string::size_type position) {
  if (position >= text.size() || !isdigit(static_cast<unsigned char>(text[position]))) return -1;
  return std::stoll(text.substr(position));
}

// The number just before `suffix` in `text` ("12 lines garbled" for
// " lines garbled"); -1 when there is none.
long long NumberBefore(const std::string& text, const std::string& suffix) {
  const auto end = text.find(suffix);
  if (end == std::string::npos) return -1;
  auto start = end;
  while (start > 0 && isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
  return NumberAt(text, start);
}

class HealthFiguresTest : public SharedSystemTest {
 protected:
  static void SetUpTestSuite() {
    // The parent device falls silent after 10 s, so that the counts of both
    // sides stand still before they are compared.
    StartSystem({"--children=4", "--speed=180", "--crc-error-rate=0.1", "--noise-rate=0.3",
                 "--silence-after=10"});
  }

  // The first number after `"name":` in `text`; -1 when there is none.
  static long long Figure(const std::string& text, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const auto position = text.find(key);
    return position == std::string::npos ? -1 : NumberAt(text, position + key.size());
  }

  std::string StatusJson() const {
    const ProgramResult result = system().Sensorctl({"status", "--json"});
    EXPECT_EQ(0, result.exit_status) << result.standard_error;
    return result.standard_output;
  }
};

TEST_F(HealthFiguresTest, TheStatusShowsTheRunningSystem) {
  ProgramResult result;
  ASSERT_TRUE(WaitUntil([&] {
    result = system().Sensorctl({"status"});
    return result.exit_status == 0 &&
           ::testing::Value(result.standard_output,
                            ContainsRegex("SIMCHILD000004 +sensor via 3 +online +[0-9]+ s ago"));
  })) << result.standard_output
      << result.standard_error;
  EXPECT_THAT(result.standard_output, HasSubstr("  e2e-monitor "));
  EXPECT_THAT(result.standard_output, HasSubstr("1 connections, 0 hang-ups"));
  // The device records went to the database service and landed.
  EXPECT_THAT(result.standard_output,
              ContainsRegex("database writes: [1-9][0-9]* sent, [1-9][0-9]* succeeded"));

  const ProgramResult prometheus = system().Sensorctl({"status", "--prometheus"});
  ASSERT_EQ(0, prometheus.exit_status) << prometheus.standard_error;
  EXPECT_THAT(prometheus.standard_output,
              HasSubstr("tessaro_child_online{child=\"1\",serial=\"SIMCHILD000001\","
                        "node_type=\"sensor\"} 1\n"));
  const std::string path = system().Path("metrics.prom");
  std::ofstream(path) << prometheus.standard_output;
  EXPECT_EQ(0, std::system(("promtool check metrics < " + path).c_str()));
}

TEST_F(HealthFiguresTest, TheLinkCountsTheLinesTheSimulatorDamaged) {
  ASSERT_TRUE(WaitUntil([&] { return system().SimulatorLogHas("falls silent"); }));
  // The agent takes what was still on the line: wait until its count of
  // lines read stands still.
  std::string json = StatusJson();
  ASSERT_TRUE(WaitUntil([&] {
    const std::string before = json;
    usleep(500000);
    json = StatusJson();
    return Figure(json, "lines_read") == Figure(before, "lines_read");
  })) << json;
  EXPECT_EQ(0, system().simulator().Stop(std::chrono::seconds(20)));
  const std::string log = system().SimulatorLog();
  ASSERT_THAT(log, ContainsRegex("[0-9]+ lines with a damaged CRC, [0-9]+ lines garbled by noise"));
  const long long damaged = NumberBefore(log, " lines with a damaged CRC");
  const long long garbled = NumberBefore(log, " lines garbled by noise");
  EXPECT_GT(damaged, 0);
  EXPECT_GT(garbled, 0);
  EXPECT_EQ(damaged, Figure(json, "crc_errors")) << json;
  EXPECT_EQ(garbled, Figure(json, "malformed_lines")) << json;
  EXPECT_EQ(damaged + garbled, Figure(json, "nacks_sent")) << json;
  // The serial device went away with the simulator.
  EXPECT_EQ(4, system().agent().Wait(40000));
  EXPECT_EQ("", system().agent().signals_to_init());
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
