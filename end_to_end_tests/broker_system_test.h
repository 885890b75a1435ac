// The fixture of the suites that run the system with an MQTT broker, the
// bridge and a subscriber beside it: one system, broker and bridge for the
// whole suite, started in SetUpTestSuite, stopped bridge first (it
// unregisters while the agent still runs). A test starts only when the
// suite's broker side came up; a failed one prints the bridge's log and the
// broker's last lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "end_to_end_tests/bridge_under_test.h"
#include "end_to_end_tests/mosquitto_broker.h"
#include "end_to_end_tests/program_process.h"
#include "end_to_end_tests/system_test_support.h"

namespace tessaro_sensor_agent::end_to_end {

class BrokerSystemTest : public SharedSystemTest {
 protected:
  // Starts the system with these simulator options, then the suite's
  // broker side: `start_broker_side` starts the broker, the subscriber and
  // the bridge and returns what went wrong (empty when nothing did).
  static void StartSystemWithBroker(std::vector<std::string> simulator_arguments,
                                    std::string (*start_broker_side)()) {
    StartSystem(std::move(simulator_arguments));
    if (!StartedSystem()) return;
    broker_ = std::make_unique<MosquittoBroker>(system().Path(""));
    bridge_ = std::make_unique<BridgeUnderTest>(system().Path(""));
    subscriber_ = std::make_unique<ProgramProcess>();
    problem_ = start_broker_side();
  }
  static void TearDownTestSuite() {
    if (bridge_) bridge_->process().Stop(std::chrono::seconds(20));
    subscriber_.reset();
    broker_.reset();
    bridge_.reset();
    SharedSystemTest::TearDownTestSuite();
  }

  // Starts the broker and a subscriber to everything under the test prefix
  // with a persistent session (the broker keeps what comes for it while it
  // reconnects after a restart of the broker), into subscriber.out; empty
  // once the subscriber is connected, else what went wrong.
  static std::string StartBrokerAndSubscriber(const std::string& subscriber_id) {
    std::string problem = broker_->Start();
    if (!problem.empty()) return problem;
    std::vector<std::string> arguments = broker_->ClientArguments();
    arguments.insert(arguments.end(), {"-v", "-q", "1", "-c", "-i", subscriber_id, "-t",
                                       std::string(BridgeUnderTest::kTopicPrefix) + "/#"});
    subscriber_->Start("/usr/bin/mosquitto_sub", arguments, system().Path("subscriber.out"),
                       system().Path("subscriber.err"), false);
    if (!WaitUntil([&] {
          return broker_->Log().find(" as " + subscriber_id + " (") != std::string::npos;
        })) {
      return "the subscriber did not connect";
    }
    return "";
  }

  void SetUp() override {
    SharedSystemTest::SetUp();
    ASSERT_EQ("", problem_);
  }
  void TearDown() override {
    if (HasFailure() && bridge_) {
      const std::string& broker_log = broker_->Log();
      std::cout << "--- bridge log:\n"
                << bridge_->Log() << "\n--- broker log tail:\n"
                << broker_log.substr(broker_log.size() > 3000 ? broker_log.size() - 3000 : 0)
                << std::endl;
    }
    SharedSystemTest::TearDown();
  }

  inline static std::unique_ptr<MosquittoBroker> broker_;
  inline static std::unique_ptr<BridgeUnderTest> bridge_;
  inline static std::unique_ptr<ProgramProcess> subscriber_;
  inline static std::string problem_;
};

}  // namespace tessaro_sensor_agent::end_to_end
