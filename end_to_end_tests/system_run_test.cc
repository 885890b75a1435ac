// One run of the whole system on a simulated network of four child devices
// at 180 times the real pace (a reading every second per child): the
// devices reach the database service; a configuration change and a
// correction made with tessaro-sensorctl take effect on the device and in
// the values; every reading arrives at a monitor with the simulator's
// values; SIGTERM ends the agent cleanly, and a new agent with a new parent
// device keeps the stored configuration and correction. The tests run in this order on the one
// system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <sstream>

#include "end_to_end_tests/database_queries.h"
#include "end_to_end_tests/system_test_support.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

namespace service = tessaro_sensor_grpc_service;
using ::testing::HasSubstr;

// 540 s at speed 180 is a reading every 3 s instead of every second.
constexpr double kNewIntervalRealSeconds = 3.0;

class SystemRunTest : public SharedSystemTest {
 protected:
  static void SetUpTestSuite() {
    StartSystem({"--children=4", "--speed=180", "--event-rate=0", "--config-delay=0.3"});
  }

  // What the agent adds from the correction test on.
  inline static std::vector<Correction> corrections_;
};

// When the readings of `child_number` sent after `after` were finished.
std::vector<double> FinishTimes(const std::vector<Reading>& sent, int child_number, double after) {
  std::vector<double> times;
  for (const Reading& reading : sent) {
    if (reading.child_number == child_number && reading.finished_at > after) {
      times.push_back(reading.finished_at);
    }
  }
  return times;
}

bool HasLineWith(const std::string& text, const std::string& first, const std::string& second) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(first) != std::string::npos && line.find(second) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(SystemRunTest, TheDatabaseServiceHoldsEveryDevice) {
  const auto stub = system().DatabaseStub();
  std::vector<service::ChildDevice> children;
  ASSERT_TRUE(WaitUntil([&] {
    children = ChildDevices(*stub);
    return children.size() == 4 && std::all_of(children.begin(), children.end(),
                                               [](const auto& child) { return child.online(); });
  })) << children.size()
      << " child devices recorded";
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.child_number() < b.child_number(); });
  for (unsigned int number = 1; number <= 4; ++number) {
    const service::ChildDevice& child = children[number - 1];
    EXPECT_EQ(number, child.child_number());
    EXPECT_EQ("SIMCHILD00000" + std::to_string(number), child.serial_number());
  }
  // Two direct sensor devices, a repeater, and a sensor device behind it.
  EXPECT_EQ(service::NODE_TYPE_SENSOR, children[0].node_type());
  EXPECT_EQ(service::NODE_TYPE_REPEATER, children[2].node_type());
  EXPECT_EQ(service::NODE_TYPE_SENSOR, children[3].node_type());
  EXPECT_EQ(3u, children[3].repeater_child_number());

  const auto parent = ParentDevice(*stub);
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ("SIMPARENT00001", parent->serial_number());
  EXPECT_EQ(0x1A2Bu, parent->pan_id());
  const auto platform = PlatformDevice(*stub);
  ASSERT_TRUE(platform.has_value());
  EXPECT_EQ(GatewaySystem::kPlatformSerialNumber, platform->serial_number());

  const ProgramResult devices = system().Sensorctl({"devices"});
  EXPECT_EQ(0, devices.exit_status) << devices.standard_error;
  for (int number = 1; number <= 4; ++number) {
    EXPECT_THAT(devices.standard_output,
                HasSubstr("SIMCHILD00000" + std::to_string(number) + "  online"));
  }
}

TEST_F(SystemRunTest, AConfigurationChangeCompletesAndTheChildReportsAtTheNewInterval) {
  const ProgramResult set = system().Sensorctl({"config", "set", "1", "--interval=540"});
  ASSERT_EQ(0, set.exit_status) << set.standard_error;

  const auto stub = system().DatabaseStub();
  std::optional<ReportedConfig> reported;
  ASSERT_TRUE(WaitUntil([&] {
    reported = ReportedChildConfig(*stub, "SIMCHILD000001");
    return reported && reported->state == service::CURRENT_CHILD_DEVICE_CONFIG_STATE_COMPLETED &&
           reported->interval_of_measurement == 540;
  })) << (reported ? "state " + std::to_string(reported->state) : "nothing reported");
  const double completed_at = WallClockSeconds();
  EXPECT_TRUE(
      HasLineWith(system().SimulatorLog(), "child 1 runs configuration", "interval 540000 ms"));
  const ProgramResult show = system().Sensorctl({"config", "show", "1"});
  EXPECT_THAT(show.standard_output, HasSubstr("configuration on the device: completed"));

  // The child measured every second before; now every 3 s. (Its first
  // reading after the change may be one measured before it, but the next
  // one is scheduled a full new interval after the change.)
  std::vector<double> times;
  ASSERT_TRUE(WaitUntil([&] {
    times = FinishTimes(system().Sent(), 1, completed_at);
    return times.size() >= 3;
  }));
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_GE(times[i] - times[i - 1], 0.75 * kNewIntervalRealSeconds) << "reading " << i;
  }
}

TEST_F(SystemRunTest, ACorrectionChangesTheValuesThatFollow) {
  const double before = WallClockSeconds();
  const ProgramResult set =
      system().Sensorctl({"correction", "set", "SIMCHILD000002", "--sensor=tmp117",
                          "--quantity=temperature", "--offset=-2.5"});
  ASSERT_EQ(0, set.exit_status) << set.standard_error;
  const double after = WallClockSeconds();
  corrections_.push_back({"SIMCHILD000002", "tmp117", "temperature", -2.5});

  // Readings converted once the agent had the correction carry it: wait for
  // three of them, each matched with what the simulator sent.
  auto corrected_later = [&](const DeliveryCheck& check) {
    return std::count_if(check.pairs.begin(), check.pairs.end(), [&](const DeliveryPair& pair) {
             return pair.sent.child_number == 2 && pair.sent.finished_at > after + 2.0;
           }) >= 3;
  };
  const DeliveryCheck check = system().WaitForDeliveries(corrections_, corrected_later);
  ASSERT_EQ("", check.problem);
  ASSERT_TRUE(corrected_later(check));
  bool corrected_before = false;
  for (const DeliveryPair& pair : check.pairs) {
    if (pair.sent.child_number != 2) continue;
    if (pair.sent.finished_at < before) {
      EXPECT_FALSE(pair.corrected) << pair.arrived.line;
    }
    if (pair.sent.finished_at > after + 2.0) {
      EXPECT_TRUE(pair.corrected) << pair.arrived.line;
    }
    // Once corrected, always corrected.
    EXPECT_FALSE(corrected_before && !pair.corrected) << pair.arrived.line;
    corrected_before = corrected_before || pair.corrected;
  }
  // Other children's values and quantities are untouched: a corrected pair
  // is child 2's.
  for (const DeliveryPair& pair : check.pairs) {
    if (pair.corrected) {
      EXPECT_EQ(2, pair.sent.child_number);
    }
  }
}

TEST_F(SystemRunTest, EveryReadingArrivesAtTheMonitorWithTheSimulatorsValues) {
  const DeliveryCheck check = system().WaitForDeliveries(corrections_);
  EXPECT_EQ("", check.problem);
  for (int child = 1; child <= 4; ++child) {
    EXPECT_GE(
        std::count_if(check.pairs.begin(), check.pairs.end(),
                      [&](const DeliveryPair& pair) { return pair.sent.child_number == child; }),
        3)
        << "child " << child;
  }
  // The database service, a sink like the monitor, stored them too.
  ExpectStoredAsMonitored(system(), {"SIMCHILD000002", "SIMCHILD000004"});
}

TEST_F(SystemRunTest, SigtermEndsTheAgentWithStatusZero) {
  system().agent().Signal(SIGTERM);
  // It gives the parent device 10 s to take the announced shutdown.
  EXPECT_EQ(0, system().agent().Wait(40000));
  EXPECT_TRUE(system().SimulatorLogHas("Shutdown answered"));
  for (const char* thread :
       {"'thread-1' stopped", "'thread-2' stopped", "'thread-3' stopped", "'thread-4' stopped"}) {
    EXPECT_TRUE(system().AgentLogHas(thread)) << thread;
  }
  EXPECT_EQ("", system().agent().signals_to_init());  // no reboot request
  // The companions do not depend on the agent's life.
  EXPECT_TRUE(system().database().running());
  EXPECT_TRUE(system().monitor().running());
}

// Runs after the agent's stop: the configuration and the correction live in
// the database service, so a new agent hands the one to a new parent device
// (a new simulator, whose children start at the default interval) as it asks
// for its children's configurations, and applies the other from the start.
TEST_F(SystemRunTest, ANewAgentKeepsTheStoredConfigurationAndCorrection) {
  ASSERT_FALSE(system().agent().running());
  ASSERT_EQ(0, system().simulator().Stop(std::chrono::seconds(20)));
  ASSERT_EQ("", system().RestartSimulator());
  ASSERT_EQ("", system().RestartAgent());

  // Child 1 runs the stored configuration: after its first reading (which
  // may have been scheduled before the configuration arrived) it reports
  // every 3 s, the other children every second.
  std::vector<double> times;
  ASSERT_TRUE(WaitUntil([&] {
    times = FinishTimes(system().SentByCurrentSimulator(), 1, 0.0);
    return times.size() >= 3;
  }));
  EXPECT_GE(times[2] - times[1], 0.75 * kNewIntervalRealSeconds);

  const double registered_again_at = system().monitor_registered_again_at();
  auto corrected_since_restart = [&](const DeliveryCheck& check) {
    return std::count_if(check.pairs.begin(), check.pairs.end(), [&](const DeliveryPair& pair) {
             return pair.sent.child_number == 2 && pair.sent.finished_at > registered_again_at;
           }) >= 3;
  };
  const DeliveryCheck check = system().WaitForDeliveries(corrections_, corrected_since_restart);
  ASSERT_EQ("", check.problem);
  ASSERT_TRUE(corrected_since_restart(check));
  for (const DeliveryPair& pair : check.pairs) {
    if (pair.sent.child_number == 2 && pair.sent.finished_at > registered_again_at) {
      EXPECT_TRUE(pair.corrected) << pair.arrived.line;
    }
  }
  EXPECT_EQ("", system().agent().signals_to_init());
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
