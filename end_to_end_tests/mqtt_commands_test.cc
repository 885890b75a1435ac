// Configuration over MQTT in a running system: the database service, the
// simulator, the agent, a Mosquitto broker and tessaro-mqtt-bridge with
// --accept-commands, and a subscriber to the result topics. A configuration
// published on a child's config/set topic is stored, reaches the simulated
// child, and its result topic says accepted, then "completed"; bad bodies
// and an unknown child are refused with their reason and store nothing.
// Sensor corrections go the same way. The tests run in this order on the
// one system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "device_gateway/testing/run_program.h"
#include "end_to_end_tests/bridge_under_test.h"
#include "end_to_end_tests/broker_system_test.h"
#include "end_to_end_tests/system_test_support.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

using Json = nlohmann::json;

// The broker takes only this user: commands need one that authenticates.
constexpr char kUser[] = "gateway";
constexpr char kPassword[] = "commands-pass";

// How the test's own clients reach the broker.
std::vector<std::string> ClientArguments(const MosquittoBroker& broker) {
  // Adds the credentials to the broker's own client options, because the broker turns away clients
  // without them. Both the subscriber and Publish go through here.
  std::vector<std::string> arguments = broker.ClientArguments();
  arguments.insert(arguments.end(), {"-u", kUser, "-P", kPassword});
  return arguments;
}

// Ends in a slash, so callers append the child's serial number directly.
std::string TopicRoot() {
  return std::string(BridgeUnderTest::kTopicPrefix) + "/" + GatewaySystem::kPlatformSerialNumber +
         "/";
}

// The tests share one results.out, which keeps growing through the suite. They stay apart because
// no two use the same child and kind of command: a new test that reuses a pair would also find the
// older results.
class MqttCommandsTest : public BrokerSystemTest {
 protected:
  static void SetUpTestSuite() {
    StartSystemWithBroker({"--children=4", "--speed=180"}, &StartBrokerSide);
  }
  // The order matters: the user is required before the broker starts, and the subscriber is
  // connected before the bridge runs, so that results are not published with nobody listening. A
  // non-empty return says which step failed.
  static std::string StartBrokerSide() {
    broker_->RequireUser(kUser, kPassword);
    // The temporary stream closes at the end of this statement, so the password is on disk before
    // the bridge reads the file.
    std::ofstream(system().Path("password")) << kPassword << "\n";
    // The bridge refuses a password file that others may read.
    if (chmod(system().Path("password").c_str(), 0600) != 0)
      return "cannot chmod the password file";
    std::string problem = broker_->Start();
    if (!problem.empty()) return problem;
    std::vector<std::string> arguments = ClientArguments(*broker_);
    // The + stands for one topic level, the child's serial number, so one subscription covers all
    // children, even an unknown one. With -v the topic is printed too, which Results needs to tell
    // them apart.
    arguments.insert(arguments.end(), {"-v", "-q", "1", "-i", "result-subscriber", "-t",
                                       TopicRoot() + "+/config/result"});
    subscriber_->Start("/usr/bin/mosquitto_sub", arguments, system().Path("results.out"),
                       system().Path("results.err"), false);
    // The broker's log names a client by its id, here the one given with -i above.
    if (!WaitUntil(
            [] { return broker_->Log().find(" as result-subscriber (") != std::string::npos; })) {
      return "the subscriber did not connect";
    }
    problem = bridge_->Start(
        system().service_directory(), *broker_,
        {"--accept-commands", "--log-level=notice", std::string("--username=") + kUser,
         "--password-file=" + system().Path("password")});
    if (!problem.empty()) return problem;
    // Both lines are awaited together because the bridge may register and connect in either order.
    if (!WaitUntil([] {
          return bridge_->LogHas("registered as sensor data sink 'mqtt-bridge'") &&
                 bridge_->LogHas("connected to the broker");
        })) {
      return "the bridge did not register with the agent or connect to the broker";
    }
    // Every child has joined, so each can be named by its serial number.
    if (!WaitUntil([] {
          // The exit status serves as the probe: the same call for a serial number that never
          // joined is expected to fail further down.
          return system().Sensorctl({"config", "show", "SIMCHILD000004"}).exit_status == 0;
        })) {
      return "the children did not join";
    }
    return "";
  }

  // Returns once mosquitto_pub has exited, so successive calls publish in call order. A failed
  // publication marks the test as failed but does not end it.
  static void Publish(const std::string& child, const std::string& body,
                      const std::string& kind = "config") {
    std::vector<std::string> command = {"/usr/bin/mosquitto_pub"};
    const std::vector<std::string> client = ClientArguments(*broker_);
    command.insert(command.end(), client.begin(), client.end());
    // The kind picks the topic: "correction" for SIMCHILD000001 goes to
    // SIMCHILD000001/correction/set under the root.
    command.insert(command.end(),
                   {"-q", "1", "-t", TopicRoot() + child + "/" + kind + "/set", "-m", body});
    const ProgramResult result = RunProgram(command, 15000);
    EXPECT_EQ(0, result.exit_status) << result.standard_error;
  }

  // The results of `command` received for `child`, in order.
  static std::vector<Json> Results(const std::string& child, const std::string& kind = "config") {
    // Reads the whole output file anew on each call, so it can be polled until enough results are
    // there.
    std::vector<Json> results;
    for (const ReceivedMessage& message : ReadSubscriberOutput(system().Path("results.out"))) {
      // Corrections are answered on config/result as well; the "command" field below separates the
      // two kinds.
      if (message.topic != TopicRoot() + child + "/config/result") continue;
      // With false as the third argument a parse error gives a discarded value instead of an
      // exception. That has to be checked before value(), which throws on anything but an object.
      Json result = Json::parse(message.payload, nullptr, false);
      if (!result.is_discarded() && result.value("command", "") == kind) {
        results.push_back(std::move(result));
      }
    }
    return results;
  }

  // What `config show` prints of the stored configuration.
  static std::string Stored(const std::string& child) {
    const std::string shown = system().Sensorctl({"config", "show", child}).standard_output;
    // Cuts off what is shown about the device, so comparisons before and after depend on the
    // stored part alone. Without that heading find gives npos and the whole output is kept.
    return shown.substr(0, shown.find("configuration on the device"));
  }
};

TEST_F(MqttCommandsTest, AConfigurationOverMqttReachesTheChildAndItsResultSaysCompleted) {
  Publish("SIMCHILD000001", R"({"interval": 300, "events": ["single-tap-high"]})");
  std::vector<Json> results;
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Filled by reference, so the checks after the wait see the results of the last poll.
        results = Results("SIMCHILD000001");
        return !results.empty() && results.back().value("state", "") == "completed";
      },
      std::chrono::seconds(60)))
      << (results.empty() ? "no result" : results.back().dump());
  // Ends the test here when nothing came, since front() of an empty vector is undefined.
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.front()["accepted"], true) << results.front().dump();
  EXPECT_EQ(results.front()["child_number"], 1);
  const std::string stored = Stored("SIMCHILD000001");
  EXPECT_NE(stored.find("300"), std::string::npos) << stored;
  EXPECT_NE(stored.find("single-tap-high"), std::string::npos) << stored;
}

TEST_F(MqttCommandsTest, BadBodiesAndAnUnknownChildAreRefusedWithTheirReasonAndStoreNothing) {
  const std::string before = Stored("SIMCHILD000002");
  ASSERT_NE(before, "");
  // Each body is paired with a piece of the reason expected for it. The row with "colour" also
  // carries a valid interval: one unknown field must refuse the whole body, or the comparison of
  // the stored configuration below would fail.
  const struct {
    const char* body;
    const char* says;
  } cases[] = {
      {"interval=300", "not valid JSON"},
      {"[300]", "not a JSON object"},
      {"{}", "nothing to set"},
      {R"({"interval": 300, "colour": "red"})", "unknown field: 'colour'"},
      {R"({"interval": 0})", "'interval'"},
      {R"({"interval": -5})", "'interval': not a whole number"},
      {R"({"interval": 99999999999})", "'interval'"},
      {R"({"tx-power": "loud"})", "'tx-power'"},
      {R"({"events": ["dance"]})", "'events'"},
      {R"({"register-config": "XYZ"})", "'register-config'"},
      {R"({"periodic": "maybe"})", "'periodic'"},
  };
  for (const auto& c : cases) Publish("SIMCHILD000002", c.body);
  std::vector<Json> results;
  ASSERT_TRUE(WaitUntil([&] {
    results = Results("SIMCHILD000002");
    // Results are matched to cases by index, so all eleven must be there before the loop.
    return results.size() >= std::size(cases);
  })) << results.size();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].body);
    EXPECT_EQ(results[i]["accepted"], false) << results[i].dump();
    EXPECT_NE(results[i].value("reason", "").find(cases[i].says), std::string::npos)
        << results[i].dump();
  }
  // Compared after the last refusal has arrived, when all the bodies have been dealt with.
  EXPECT_EQ(before, Stored("SIMCHILD000002"));

  Publish("SIMCHILD000099", R"({"interval": 300})");
  ASSERT_TRUE(WaitUntil([] { return !Results("SIMCHILD000099").empty(); }));
  const Json refusal = Results("SIMCHILD000099").front();
  EXPECT_EQ(refusal["accepted"], false);
  EXPECT_NE(refusal.value("reason", "").find("unknown child device"), std::string::npos)
      << refusal.dump();
  // The refused command must not have created the child either.
  EXPECT_NE(0, system().Sensorctl({"config", "show", "SIMCHILD000099"}).exit_status);
}

TEST_F(MqttCommandsTest, ACorrectionOverMqttIsStoredAndBadOnesAreRefused) {
  const std::string before =
      system().Sensorctl({"correction", "show", "SIMCHILD000002"}).standard_output;
  // The "opt3001" row names a known sensor with a quantity it does not measure, and the reason is
  // expected to point at 'sensor'.
  const struct {
    const char* body;
    const char* says;
  } bad[] = {
      {R"({"quantity": "temperature", "offset": 1})", "'quantity'"},
      {R"({"quantity": "illuminance"})", "needs quantity and offset"},
      {R"({"quantity": "illuminance", "offset": "much"})", "'offset'"},
      {R"({"sensor": "opt3001", "quantity": "humidity", "offset": 1})", "'sensor'"},
      {R"({"quantity": "illuminance", "offset": 1, "unit": "lx"})", "unknown field: 'unit'"},
  };
  for (const auto& c : bad) Publish("SIMCHILD000002", c.body, "correction");
  std::vector<Json> results;
  ASSERT_TRUE(WaitUntil([&] {
    // Filtering by kind leaves out the configuration refusals this child received in the previous
    // test.
    results = Results("SIMCHILD000002", "correction");
    return results.size() >= std::size(bad);
  })) << results.size();
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE(bad[i].body);
    EXPECT_EQ(results[i]["accepted"], false) << results[i].dump();
    EXPECT_NE(results[i].value("reason", "").find(bad[i].says), std::string::npos)
        << results[i].dump();
  }
  EXPECT_EQ(before, system().Sensorctl({"correction", "show", "SIMCHILD000002"}).standard_output);

  // Sent to another child than the refused ones. The body names neither sensor nor unit, yet the
  // stored correction is shown with both, as "opt3001 illuminance +12.5 lx".
  Publish("SIMCHILD000001", R"({"quantity": "illuminance", "offset": 12.5})", "correction");
  ASSERT_TRUE(WaitUntil([] { return !Results("SIMCHILD000001", "correction").empty(); }));
  EXPECT_EQ(Results("SIMCHILD000001", "correction").front()["accepted"], true);
  const std::string shown =
      system().Sensorctl({"correction", "show", "SIMCHILD000001"}).standard_output;
  EXPECT_NE(shown.find("opt3001 illuminance +12.5 lx"), std::string::npos) << shown;
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
