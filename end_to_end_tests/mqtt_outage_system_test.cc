// The bridge's durability in a running system: the database service, the
// simulator (four child devices) and the agent, a Mosquitto broker, the
// bridge and a subscriber with a persistent session. The broker goes away
// for a minute and the bridge is killed and started again in its middle:
// every reading the simulator sent arrives, in order per child, except the
// ones that the agent itself reported it could not hand to the bridge while
// no bridge ran. Then a power cut (every program of the gateway killed at
// once): every reading that the database service stored before the cut
// arrives too. The tests run in this order on the one system.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <set>
#include <thread>
#include <utility>

#include "end_to_end_tests/bridge_under_test.h"
#include "end_to_end_tests/broker_system_test.h"
#include "end_to_end_tests/system_test_support.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

constexpr char kSubscriberId[] = "e2e-outage-subscriber";
constexpr std::chrono::seconds kOutage{60};
// The bridge's longest pause between attempts to reach the broker, and the
// drain of a minute's backlog after it.
constexpr std::chrono::seconds kReconnectAndDrain{120};

class MqttOutageSystemTest : public BrokerSystemTest {
 protected:
  static void SetUpTestSuite() {
    StartSystemWithBroker({"--children=4", "--speed=180"}, &StartBrokerSide);
  }
  static std::string StartBrokerSide() {
    std::string problem = StartBrokerAndSubscriber(kSubscriberId);
    if (!problem.empty()) return problem;
    problem = StartBridge();
    registered_at_ = WallClockSeconds();
    return problem;
  }
  // Starts the bridge (again: each start begins a new log) and waits until
  // it registered with the agent.
  static std::string StartBridge() {
    std::string problem = bridge_->Start(system().service_directory(), *broker_, {});
    if (!problem.empty()) return problem;
    if (!WaitUntil(
            [] { return bridge_->LogHas("registered as sensor data sink 'mqtt-bridge'"); })) {
      return "the bridge did not register with the agent";
    }
    return "";
  }

  static std::string TopicRoot() {
    return std::string(BridgeUnderTest::kTopicPrefix) + "/" + GatewaySystem::kPlatformSerialNumber +
           "/";
  }
  static std::vector<Reading> Published(std::string* problem) {
    return PublishedReadings(ReadSubscriberOutput(system().Path("subscriber.out")), TopicRoot(),
                             problem);
  }
  // A reading is known by its child and its measuring time.
  using ReadingKey = std::pair<std::string, long long>;
  static ReadingKey Key(const Reading& reading) {
    return {reading.serial_number, reading.timestamp};
  }
  static std::set<ReadingKey> PublishedKeys() {
    std::string problem;
    std::set<ReadingKey> keys;
    for (const Reading& reading : Published(&problem)) keys.insert(Key(reading));
    return keys;
  }

  // Checks the published readings against what the simulator sent. The
  // ones sent while no bridge took them (`without_bridge`, wall-clock
  // seconds) may be missing: the agent's notifications of them failed.
  static DeliveryCheck CheckNow() {
    DeliveryRules rules;
    rules.registered_at = registered_at_;
    if (without_bridge_.second > 0.0) rules.unmonitored.push_back(without_bridge_);
    rules.in_flight_after = WallClockSeconds() - 2.0;
    const std::string agent_log = system().AgentLog();
    rules.reported_lost = [&](const Reading& reading) {
      return GatewaySystem::ReportedLost(agent_log, BridgeUnderTest::kSinkName, reading);
    };
    std::string problem;
    const std::vector<Reading> arrived = Published(&problem);
    DeliveryCheck check = CheckDeliveries(system().Sent(), arrived, rules);
    if (check.problem.empty()) check.problem = problem;
    return check;
  }
  static DeliveryCheck WaitForDeliveries(std::size_t at_least, std::chrono::milliseconds timeout) {
    DeliveryCheck check;
    WaitUntil(
        [&] {
          check = CheckNow();
          return check.problem.empty() && check.pairs.size() >= at_least;
        },
        timeout);
    return check;
  }

  inline static double registered_at_ = 0.0;
  inline static std::pair<double, double> without_bridge_{0.0, 0.0};
};

TEST_F(MqttOutageSystemTest, ABrokerAwayForAMinuteWithTheBridgeKilledInItsMiddleCostsNoReading) {
  const std::size_t before = WaitForDeliveries(20, kDeadline).pairs.size();
  ASSERT_GE(before, 20u) << CheckNow().problem;

  ASSERT_EQ(0, broker_->Stop());
  std::this_thread::sleep_for(kOutage / 2);
  // A notification on its way when the bridge goes fails in the agent.
  without_bridge_.first = WallClockSeconds() - 1.0;
  bridge_->process().Signal(SIGKILL);
  ASSERT_EQ(128 + SIGKILL, bridge_->process().Wait(std::chrono::seconds(10)));
  ASSERT_EQ("", StartBridge());
  without_bridge_.second = WallClockSeconds();
  std::this_thread::sleep_for(kOutage / 2);
  ASSERT_EQ("", broker_->Start());

  // Everything sent until now arrives once the bridge drained its spool.
  std::vector<Reading> sent_by_now;
  for (const Reading& reading : system().Sent()) {
    if (reading.acknowledged && reading.finished_at >= registered_at_)
      sent_by_now.push_back(reading);
  }
  DeliveryCheck check;
  EXPECT_TRUE(WaitUntil(
      [&] {
        check = CheckNow();
        return check.problem.empty() && PublishedKeys().count(Key(sent_by_now.back())) > 0;
      },
      kReconnectAndDrain))
      << check.problem << "\n"
      << check.pairs.size() << " published of " << sent_by_now.size() << " sent";
  const std::set<ReadingKey> published = PublishedKeys();
  int missing_without_bridge = 0;
  for (const Reading& reading : sent_by_now) {
    if (reading.finished_at >= without_bridge_.first &&
        reading.finished_at <= without_bridge_.second && published.count(Key(reading)) == 0) {
      ++missing_without_bridge;
    }
  }
  std::cout << sent_by_now.size() << " readings sent, " << check.pairs.size() << " published, "
            << missing_without_bridge << " sent while no bridge ran missing" << std::endl;
  // The restarted bridge caught up on them from the database service.
  EXPECT_EQ(missing_without_bridge, 0);
  EXPECT_TRUE(bridge_->LogHas("caught up on "));
  EXPECT_FALSE(bridge_->LogHas("MQTT MESSAGE LOST"));
}

TEST_F(MqttOutageSystemTest, APowerCutCostsNoReadingThatTheDatabaseServiceStored) {
  ASSERT_GE(WaitForDeliveries(1, kDeadline).pairs.size(), 1u);
  system().CutPower();
  bridge_->process().Signal(SIGKILL);
  ASSERT_EQ(128 + SIGKILL, bridge_->process().Wait(std::chrono::seconds(10)));
  // When each reading left the simulator, by child and measuring time.
  std::map<ReadingKey, double> sent_at;
  for (const Reading& reading : system().Sent()) sent_at[Key(reading)] = reading.finished_at;
  ASSERT_EQ("", system().RestoreAfterPowerCut());
  ASSERT_EQ("", StartBridge());

  // What the database service stored since the bridge first registered:
  // the restarted bridge publishes what its spool kept and catches up on
  // the rest (the last second's, which the agent may have handed to the
  // database service and not yet to the bridge when everything went).
  const auto handed_to_bridge = [&](double sent) { return sent >= registered_at_; };
  std::set<ReadingKey> stored_before_cut;
  for (int child = 1; child <= 4; ++child) {
    const std::string serial_number = "SIMCHILD00000" + std::to_string(child);
    for (const Reading& reading : system().StoredReadings(serial_number)) {
      const auto sent = sent_at.find(Key(reading));
      if (sent != sent_at.end() && handed_to_bridge(sent->second)) {
        stored_before_cut.insert(Key(reading));
      }
    }
  }
  ASSERT_GT(stored_before_cut.size(), 100u);
  std::vector<ReadingKey> missing;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::set<ReadingKey> published = PublishedKeys();
        missing.clear();
        for (const auto& reading : stored_before_cut) {
          if (published.count(reading) == 0) missing.push_back(reading);
        }
        return missing.empty();
      },
      kReconnectAndDrain))
      << missing.size() << " of " << stored_before_cut.size() << " stored readings missing, first "
      << missing.front().first << " " << missing.front().second;
  // And the gateway goes on: a reading of the simulator started after the
  // cut arrives as well.
  EXPECT_TRUE(WaitUntil([&] {
    const std::set<ReadingKey> published = PublishedKeys();
    for (const Reading& reading : system().SentByCurrentSimulator()) {
      if (published.count(Key(reading)) > 0) return true;
    }
    return false;
  })) << "nothing the simulator sent after the restart arrived";
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
