// The simulator's faults on demand, seen from the agent's side of the line.
#include <gtest/gtest.h>

#include "parent_device_sim/tests/simulator_fixture.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gp::MessageType;

TEST_F(SimulatorTest, DamagedCrcsAndNoiseComeAtTheGivenRateAndDamagedLinesAreResent) {
  Start({"--crc-error-rate", "0.3", "--noise-rate", "0.3", "--max-resends", "10"});
  int lines = 0;
  int damaged = 0;
  unsigned char last_good = 0;
  std::optional<Request> pending_damaged;
  while (lines < 200) {
    auto request = agent().Next(3000);
    ASSERT_TRUE(request) << simulator().Log();
    ++lines;
    if (pending_damaged) {
      // The line after a Nack is the damaged line again.
      EXPECT_EQ(request->text, pending_damaged->text);
      pending_damaged.reset();
    }
    if (!request->crc_ok) {
      ++damaged;
      EXPECT_NE(request->type(), MessageType::kParentDeviceInfo);
      pending_damaged = request;
      agent().Nack(last_good, 0x01);
      continue;
    }
    last_good = request->header.sequence_number;
    agent().Serve(*request);
  }
  // A damaged CRC on 30 % of the lines, noise on 30 % of the others, a third
  // of it within the line (garbled, damaged too).
  EXPECT_GE(damaged, 40);
  EXPECT_LE(damaged, 110);
  // The rest of the noise is junk in front of a line's ":" or a junk line
  // of its own: count the line ends whose line does not start with ":".
  const std::string& raw = agent().port().raw();
  int noisy = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = raw.find('\r', start)) != std::string::npos; start = end + 1) {
    if (raw[start] != ':') ++noisy;
  }
  EXPECT_GE(noisy, 10);
  EXPECT_LE(noisy, 60);
}

TEST_F(SimulatorTest, RestartFaultIntroducesTheParentDeviceAgainOnTheSameLine) {
  Start({"--restart-after", "0.5"});
  ServeUntilJoined(4);
  auto second = agent().ServeUntilType(MessageType::kParentDeviceInfo, 3000);
  ASSERT_TRUE(second) << simulator().Log();
  // The agent hangs up on a second introduction and opens the line again;
  // the parent device introduces itself to the new connection.
  agent().port().Close();
  usleep(100000);
  agent().port().Open();
  auto again = agent().Next(2000);
  ASSERT_TRUE(again) << simulator().Log();
  EXPECT_EQ(again->type(), MessageType::kParentDeviceInfo);
  agent().Serve(*again);
  auto time_request = agent().Next(1000);
  ASSERT_TRUE(time_request);
  EXPECT_EQ(time_request->type(), MessageType::kTimeInfoRequest);
}

TEST_F(SimulatorTest, SilenceStopsAllLinesAndTheDeviceComesBackByRestarting) {
  Start({"--silence-after", "0.6", "--silence-duration", "0.8", "--time-interval", "60"});
  ServeUntilJoined(4);
  // Serve until a gap of 400 ms: the silence.
  long long gap_start = 0;
  while (true) {
    auto request = agent().Next(400);
    if (!request) {
      gap_start = MonotonicMilliseconds() - 400;
      break;
    }
    agent().Serve(*request);
  }
  auto first_after = agent().Next(2000);
  ASSERT_TRUE(first_after) << simulator().Log();
  EXPECT_EQ(first_after->type(), MessageType::kParentDeviceInfo);
  EXPECT_GE(MonotonicMilliseconds() - gap_start, 500);
}

TEST_F(SimulatorTest, TestFirmwarePrintsConsoleTextInsteadOfTheProtocol) {
  Start({"--test-firmware"});
  EXPECT_FALSE(agent().Next(1500));  // no protocol line at all
  const std::string& raw = agent().port().raw();
  EXPECT_NE(raw.find("TEST FIRMWARE"), std::string::npos);
  EXPECT_NE(raw.find("\r\n"), std::string::npos);
  EXPECT_EQ(raw.find(':'), std::string::npos);
}

}  // namespace
}  // namespace tessaro_sensor_agent::parent_device_sim
