// One run of the whole system through the parent device's troubles: child
// devices that go offline and upload what they measured meanwhile, events,
// a parent device that restarts and introduces itself again, lines with a
// damaged CRC or line noise before them, and at last a serial device that
// goes away. Every reading still arrives at the monitor
// with the simulator's values. The tests run in this order on the one
// system.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "end_to_end_tests/database_queries.h"
#include "end_to_end_tests/system_test_support.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

class ParentFaultsTest : public SharedSystemTest {
 protected:
  static void SetUpTestSuite() {
    StartSystem({"--children=4", "--speed=180", "--event-rate=10", "--offline-rate=0.1",
                 "--restart-after=6", "--crc-error-rate=0.05", "--noise-rate=0.05"});
  }
};

// A child detection of the monitor: -1 when `reading` is none.
int Detected(const Reading& reading) {
  if (!reading.child_detection || reading.events.size() != 1) return -1;
  return reading.events.front().detected;
}

// True when the monitor printed, for one child device, that it went offline,
// then that it came back, then a reading uploaded later (logger data).
bool ShowsAnOfflineRoundTrip(const std::vector<Reading>& arrived) {
  std::map<int, int> step;  // by child: 0 nothing yet, 1 offline, 2 back
  for (const Reading& reading : arrived) {
    int& child = step[reading.child_number];
    if (Detected(reading) == 0) child = 1;
    if (Detected(reading) == 1 && child == 1) child = 2;
    if (reading.logger_data && child == 2) return true;
  }
  return false;
}

TEST_F(ParentFaultsTest, ReadingsMeasuredOfflineArriveLaterAsLoggerData) {
  std::vector<Reading> arrived;
  ASSERT_TRUE(WaitUntil([&] {
    arrived = system().Arrived();
    return ShowsAnOfflineRoundTrip(arrived);
  })) << "no child went offline, came back and uploaded";
  // Each uploaded reading is one the simulator sent while the child was away.
  const DeliveryCheck check = system().WaitForDeliveries({});
  ASSERT_EQ("", check.problem);
  EXPECT_TRUE(std::any_of(check.pairs.begin(), check.pairs.end(),
                          [](const DeliveryPair& pair) { return pair.sent.logger_data; }));
}

TEST_F(ParentFaultsTest, TheAgentReconnectsToARestartedParentDevice) {
  ASSERT_TRUE(WaitUntil([&] { return system().SimulatorLogHas("the parent device restarts"); }));
  ASSERT_TRUE(WaitUntil([&] { return system().AgentLogHas("reconnect to the parent device"); }));
  const double restarted_at = WallClockSeconds();
  EXPECT_TRUE(system().AgentLogHas("parent device hung up"));
  EXPECT_TRUE(system().agent().running());

  // The new connection goes through the whole introduction, and readings
  // flow again: two from every child device.
  auto two_each_since_restart = [&](const DeliveryCheck& check) {
    for (int child = 1; child <= 4; ++child) {
      if (std::count_if(check.pairs.begin(), check.pairs.end(), [&](const DeliveryPair& pair) {
            return pair.sent.child_number == child && pair.sent.finished_at > restarted_at;
          }) < 2) {
        return false;
      }
    }
    return true;
  };
  const DeliveryCheck check = system().WaitForDeliveries({}, two_each_since_restart);
  EXPECT_EQ("", check.problem);
  EXPECT_TRUE(two_each_since_restart(check));
  EXPECT_TRUE(system().agent().running());
  const auto stub = system().DatabaseStub();
  EXPECT_EQ(4u, ChildDevices(*stub).size());
  EXPECT_EQ("", system().agent().signals_to_init());  // no reboot request
}

TEST_F(ParentFaultsTest, EveryReadingEventAndUploadArrivesWithTheSimulatorsValues) {
  const DeliveryCheck check = system().WaitForDeliveries({});
  EXPECT_EQ("", check.problem);
  EXPECT_TRUE(std::any_of(check.pairs.begin(), check.pairs.end(),
                          [](const DeliveryPair& pair) { return !pair.sent.events.empty(); }));
  EXPECT_GE(check.pairs.size(), 40u);
  // The database service stored them too, uploads and events included.
  ExpectStoredAsMonitored(system(),
                          {"SIMCHILD000001", "SIMCHILD000002", "SIMCHILD000003", "SIMCHILD000004"});
}

TEST_F(ParentFaultsTest, ASerialDeviceThatGoesAwayEndsTheAgentWithStatusFour) {
  // The simulator's pseudo-terminal goes with it: the agent's read fails,
  // its gateway thread ends, and the agent stops without a reboot request,
  // for its supervisor to start it again.
  EXPECT_EQ(0, system().simulator().Stop(std::chrono::seconds(20)));
  EXPECT_EQ(4, system().agent().Wait(40000));
  EXPECT_TRUE(system().AgentLogHas("'thread-2' is terminated by unexpected error"));
  EXPECT_EQ("", system().agent().signals_to_init());
  EXPECT_TRUE(system().database().running());
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
