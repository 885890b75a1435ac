// The MQTT bridge in a running system: the database service, the simulator
// (four child devices, a reading every second each, events and offline
// episodes) and the agent as in the other suites, a Mosquitto broker on a
// free loopback port, tessaro-mqtt-bridge, and a subscriber to everything
// the gateway publishes. The bridge tells systemd it is ready once it
// registered. Every reading the simulator sent arrives on its topic with its
// values, in order per child; the gateway's retained status
// is "online"; a broker away for 10 s costs nothing; a killed bridge leaves
// "offline" behind. The tests run in this order on the one system.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "device_gateway/testing/service_manager_socket.h"
#include "end_to_end_tests/bridge_under_test.h"
#include "end_to_end_tests/broker_system_test.h"
#include "end_to_end_tests/system_test_support.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

constexpr char kSubscriberId[] = "e2e-subscriber";

class MqttBridgeSystemTest : public BrokerSystemTest {
 protected:
  static void SetUpTestSuite() {
    StartSystemWithBroker({"--children=4", "--speed=180", "--event-rate=10", "--offline-rate=0.05"},
                          &StartBrokerSide);
  }
  static std::string StartBrokerSide() {
    std::string problem = StartBrokerAndSubscriber(kSubscriberId);
    if (!problem.empty()) return problem;
    // The bridge under a service manager, as its unit runs it (Type=notify).
    ServiceManagerSocket manager(system().Path("notify"));
    if (!manager.bound()) return "cannot bind the service manager's socket";
    setenv("NOTIFY_SOCKET", system().Path("notify").c_str(), 1);
    problem = bridge_->Start(system().service_directory(), *broker_, {});
    unsetenv("NOTIFY_SOCKET");
    if (!problem.empty()) return problem;
    ready_notice_ = manager.Receive(30000);
    registered_when_ready_ = bridge_->LogHas("registered as sensor data sink 'mqtt-bridge'");
    if (!WaitUntil(
            [] { return bridge_->LogHas("registered as sensor data sink 'mqtt-bridge'"); })) {
      return "the bridge did not register with the agent";
    }
    registered_at_ = WallClockSeconds();
    return "";
  }

  static std::string TopicRoot() {
    return std::string(BridgeUnderTest::kTopicPrefix) + "/" + GatewaySystem::kPlatformSerialNumber +
           "/";
  }

  // Checks the published readings against what the simulator sent.
  static DeliveryCheck CheckNow() {
    DeliveryRules rules;
    rules.registered_at = registered_at_;
    rules.in_flight_after = WallClockSeconds() - 2.0;
    const std::string agent_log = system().AgentLog();
    rules.reported_lost = [&](const Reading& reading) {
      return GatewaySystem::ReportedLost(agent_log, BridgeUnderTest::kSinkName, reading);
    };
    std::string problem;
    const std::vector<Reading> arrived = PublishedReadings(
        ReadSubscriberOutput(system().Path("subscriber.out")), TopicRoot(), &problem);
    DeliveryCheck check = CheckDeliveries(system().Sent(), arrived, rules);
    if (check.problem.empty()) check.problem = problem;
    return check;
  }
  static DeliveryCheck WaitForDeliveries(std::size_t at_least) {
    DeliveryCheck check;
    WaitUntil([&] {
      check = CheckNow();
      return check.problem.empty() && check.pairs.size() >= at_least;
    });
    return check;
  }

  inline static double registered_at_ = 0.0;
  inline static std::string ready_notice_;
  inline static bool registered_when_ready_ = false;
};

TEST_F(MqttBridgeSystemTest, TheBridgeIsReadyForTheServiceManagerOnceRegistered) {
  EXPECT_EQ("READY=1", ready_notice_);
  EXPECT_TRUE(registered_when_ready_);
}

TEST_F(MqttBridgeSystemTest, TheGatewaySaysItIsOnlineRetained) {
  EXPECT_EQ("online", RetainedPayload(*broker_, TopicRoot() + "status"));
  EXPECT_TRUE(bridge_->LogHas("connected to the broker"));
}

TEST_F(MqttBridgeSystemTest, EveryReadingArrivesOnItsTopicWithTheSimulatorsValues) {
  const DeliveryCheck check = WaitForDeliveries(40);
  EXPECT_EQ("", check.problem);
  EXPECT_GE(check.pairs.size(), 40u);
}

TEST_F(MqttBridgeSystemTest, ChildDetectionsAreRetainedOnTheChildsStatusTopic) {
  std::string topic;
  std::string last_payload;
  ASSERT_TRUE(WaitUntil([&] {
    for (const ReceivedMessage& message : ReadSubscriberOutput(system().Path("subscriber.out"))) {
      if (message.topic.size() > 7 && message.topic.rfind("/status") == message.topic.size() - 7 &&
          message.topic != TopicRoot() + "status") {
        topic = message.topic;
      }
    }
    return !topic.empty();
  })) << "no child went offline or online";
  // The broker keeps the newest detection of that child for new subscribers
  // (a newer one may come between the two looks: look again).
  std::string retained;
  EXPECT_TRUE(WaitUntil([&] {
    retained = RetainedPayload(*broker_, topic);
    for (const ReceivedMessage& message : ReadSubscriberOutput(system().Path("subscriber.out"))) {
      if (message.topic == topic) last_payload = message.payload;
    }
    return !retained.empty() && retained == last_payload;
  })) << retained
      << "\n"
      << last_payload;
  EXPECT_NE(retained.find("\"feature\":\"child-detection\""), std::string::npos) << retained;
}

TEST_F(MqttBridgeSystemTest, ABrokerAwayForTenSecondsCostsNoReadingAndNoOrder) {
  const std::size_t before = CheckNow().pairs.size();
  broker_->Stop();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  ASSERT_EQ("", broker_->Start());
  EXPECT_TRUE(WaitUntil([] { return bridge_->LogHas("reconnected to the broker"); }))
      << bridge_->Log();
  // About 40 readings were sent while the broker was away.
  const DeliveryCheck check = WaitForDeliveries(before + 60);
  EXPECT_EQ("", check.problem);
  EXPECT_GE(check.pairs.size(), before + 60);
  EXPECT_FALSE(bridge_->LogHas("MQTT MESSAGE LOST"));
}

TEST_F(MqttBridgeSystemTest, AKilledBridgeLeavesOfflineAsItsLastWill) {
  bridge_->process().Signal(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, bridge_->process().Wait(std::chrono::seconds(10)));
  std::string status;
  EXPECT_TRUE(WaitUntil([&] {
    status = RetainedPayload(*broker_, TopicRoot() + "status");
    return status == "offline";
  })) << status;
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
