// Home Assistant's discovery in a running system: the database service, the
// simulator (four child devices, which carry every chip between them), the
// agent, a Mosquitto broker and tessaro-mqtt-bridge with
// --home-assistant-discovery, and a subscriber to the discovery prefix and
// to the gateway's topics. Every quantity a child reports gets a
// configuration whose fields match its chip's row of the table below and
// whose value_template finds its value in the readings on its state topic;
// each child is "online"; Home Assistant's birth message ("online" on
// homeassistant/status) brings every configuration and availability again.
// The bridge also takes commands: the operator's removal of a child (one the
// test itself reports to the bridge's sink, as the agent would, so that it
// stays silent once removed) clears its retained configurations and
// availability and keeps them away through the birth message, until it
// reports again; the removal of a child never announced is refused. The
// tests run in this order on the one system.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "device_gateway/testing/run_program.h"
#include "end_to_end_tests/bridge_under_test.h"
#include "end_to_end_tests/broker_system_test.h"
#include "end_to_end_tests/system_test_support.h"
#include "mqtt_bridge/testing/template_value.h"
#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

namespace pb = tessaro_sensor_grpc_service;
using Json = nlohmann::json;
using mqtt_bridge::TemplateValue;

constexpr char kDiscoveryPrefix[] = "homeassistant";

struct Expected {
  const char* component;
  const char* device_class;  // "" for none
  const char* unit;          // "" for none
};

// What each chip's quantities must be in Home Assistant, by (product,
// quantity) as the readings name them.
const std::map<std::pair<std::string, std::string>, Expected>& ChipTable() {
  static const std::map<std::pair<std::string, std::string>, Expected> table = {
      {{"si7021", "temperature"}, {"sensor", "temperature", "°C"}},
      {{"si7021", "humidity"}, {"sensor", "humidity", "%"}},
      {{"tmp117", "temperature"}, {"sensor", "temperature", "°C"}},
      {{"ads1115-pb36", "temperature"}, {"sensor", "temperature", "°C"}},
      {{"opt3001", "illuminance"}, {"sensor", "illuminance", "lx"}},
      {{"adxl343", "acceleration-x"}, {"sensor", "", "m/s²"}},
      {{"adxl343", "acceleration-y"}, {"sensor", "", "m/s²"}},
      {{"adxl343", "acceleration-z"}, {"sensor", "", "m/s²"}},
      {{"mrms501a", "magnetic-field-detection"}, {"binary_sensor", "", ""}},
      {{"repeater-device", "link-rssi"}, {"sensor", "signal_strength", "dBm"}},
      {{"repeater-device", "link-lqi"}, {"sensor", "", ""}},
  };
  return table;
}

std::string ObjectId(const std::string& product, const std::string& quantity) {
  std::string id = product + "_" + quantity;
  for (char& c : id) {
    if (c == '-') c = '_';
  }
  return id;
}

std::string TopicRoot() {
  return std::string(BridgeUnderTest::kTopicPrefix) + "/" + GatewaySystem::kPlatformSerialNumber +
         "/";
}

std::string ConfigTopic(const std::string& component, const std::string& serial,
                        const std::string& object_id) {
  return std::string(kDiscoveryPrefix) + "/" + component + "/tessaro_" + serial + "/" + object_id +
         "/config";
}

// What the subscriber received: the last configuration of each topic and
// how many came, and every reading by its topic.
struct Received {
  std::map<std::string, Json> configs;
  std::map<std::string, int> counts;  // configurations and availabilities, by topic
  std::map<std::string, std::vector<Json>> readings;
  std::map<std::string, std::string> availability;
};

Received Collect(const std::string& path) {
  Received received;
  for (const ReceivedMessage& message : ReadSubscriberOutput(path)) {
    const bool config = message.topic.rfind(std::string(kDiscoveryPrefix) + "/", 0) == 0 &&
                        message.topic.size() > 7 &&
                        message.topic.compare(message.topic.size() - 7, 7, "/config") == 0;
    const bool availability =
        message.topic.size() > 13 &&
        message.topic.compare(message.topic.size() - 13, 13, "/availability") == 0;
    if (config || availability) ++received.counts[message.topic];
    if (config && !message.payload.empty()) {
      received.configs[message.topic] = Json::parse(message.payload, nullptr, false);
    } else if (availability) {
      received.availability[message.topic] = message.payload;
    } else if (message.topic.size() > 8 &&
               message.topic.compare(message.topic.size() - 8, 8, "/reading") == 0) {
      received.readings[message.topic].push_back(Json::parse(message.payload, nullptr, false));
    }
  }
  return received;
}

// The configuration topics that the readings received so far call for,
// with the row of the table each must match; empty expected for the
// battery and rssi sensors every child has.
std::map<std::string, Expected> ExpectedConfigs(const Received& received) {
  std::map<std::string, Expected> expected;
  for (const auto& [topic, readings] : received.readings) {
    for (const Json& reading : readings) {
      if (reading.is_discarded()) continue;
      const std::string serial = reading["serial_number"];
      expected[ConfigTopic("sensor", serial, "battery_voltage")] = {"sensor", "voltage", "V"};
      expected[ConfigTopic("sensor", serial, "rssi")] = {"sensor", "signal_strength", "dBm"};
      for (const Json& value : reading["data"]) {
        const std::string product = value["product"];
        const std::string quantity = value["quantity"];
        const auto row = ChipTable().find({product, quantity});
        if (row == ChipTable().end()) continue;
        expected[ConfigTopic(row->second.component, serial, ObjectId(product, quantity))] =
            row->second;
      }
    }
  }
  return expected;
}

class HomeAssistantDiscoveryTest : public BrokerSystemTest {
 protected:
  static void SetUpTestSuite() {
    StartSystemWithBroker({"--children=4", "--speed=180", "--event-rate=10"}, &StartBrokerSide);
  }
  static std::string StartBrokerSide() {
    std::string problem = broker_->Start();
    if (!problem.empty()) return problem;
    std::vector<std::string> arguments = broker_->ClientArguments();
    arguments.insert(arguments.end(), {"-v", "-q", "1", "-i", "ha-subscriber", "-t",
                                       std::string(kDiscoveryPrefix) + "/#", "-t",
                                       std::string(BridgeUnderTest::kTopicPrefix) + "/#"});
    subscriber_->Start("/usr/bin/mosquitto_sub", arguments, system().Path("subscriber.out"),
                       system().Path("subscriber.err"), false);
    if (!WaitUntil(
            [] { return broker_->Log().find(" as ha-subscriber (") != std::string::npos; })) {
      return "the subscriber did not connect";
    }
    // The broker takes anyone; the bridge names itself, as commands need.
    problem = bridge_->Start(
        system().service_directory(), *broker_,
        {"--home-assistant-discovery", "--accept-commands", "--username=ha-gateway"});
    if (!problem.empty()) return problem;
    if (!WaitUntil(
            [] { return bridge_->LogHas("registered as sensor data sink 'mqtt-bridge'"); })) {
      return "the bridge did not register with the agent";
    }
    return "";
  }

  static Received Now() { return Collect(system().Path("subscriber.out")); }

  // A reading of `serial` (temperature, battery and rssi) given to the
  // bridge's sink as the agent gives it; false when the call failed.
  static bool Report(const std::string& serial) {
    auto stub = pb::SensorDataSink::NewStub(
        grpc::CreateChannel("unix:" + system().service_directory() + "/sensor-data-source/" +
                                BridgeUnderTest::kSinkName,
                            grpc::InsecureChannelCredentials()));
    pb::SensorDataMessage message;
    message.set_serial_number(serial);
    message.set_child_number(40);
    message.set_timestamp(1700000000);
    message.set_rssi(-70);
    message.set_battery_voltage(3.0);
    pb::SensorData* data = message.add_data();
    data->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
    data->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_TMP117);
    data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
    data->set_double_value(21.5);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    pb::ResultMessage reply;
    return stub->Notify(&context, message, &reply).ok() && reply.ok();
  }

  // A message on `topic` (empty: a message without payload).
  static void Publish(const std::string& topic, const std::string& payload) {
    std::vector<std::string> command = {"/usr/bin/mosquitto_pub"};
    const std::vector<std::string> client = broker_->ClientArguments();
    command.insert(command.end(), client.begin(), client.end());
    command.insert(command.end(), {"-q", "1", "-t", topic});
    if (payload.empty()) {
      command.push_back("-n");
    } else {
      command.insert(command.end(), {"-m", payload});
    }
    const ProgramResult result = RunProgram(command, 15000);
    EXPECT_EQ(0, result.exit_status) << result.standard_error;
  }

  // What a fresh subscriber gets of the discovery prefix and the
  // availabilities: the retained payloads by topic.
  static std::map<std::string, std::string> Retained() {
    std::vector<std::string> command = {"/usr/bin/mosquitto_sub"};
    const std::vector<std::string> client = broker_->ClientArguments();
    command.insert(command.end(), client.begin(), client.end());
    command.insert(command.end(),
                   {"-v", "--retained-only", "-W", "2", "-t", std::string(kDiscoveryPrefix) + "/#",
                    "-t", TopicRoot() + "+/availability"});
    const std::string path = system().Path("retained.out");
    std::ofstream(path) << RunProgram(command, 15000).standard_output;
    std::map<std::string, std::string> retained;
    for (const ReceivedMessage& message : ReadSubscriberOutput(path)) {
      retained[message.topic] = message.payload;
    }
    return retained;
  }

  // The topics of the child `serial` among `topics`: its configurations and availability.
  static std::map<std::string, std::string> OfChild(
      const std::map<std::string, std::string>& topics, const std::string& serial) {
    std::map<std::string, std::string> result;
    for (const auto& [topic, payload] : topics) {
      if (topic.find("/tessaro_" + serial + "/") != std::string::npos ||
          topic == TopicRoot() + serial + "/availability") {
        result[topic] = payload;
      }
    }
    return result;
  }

  // The answers to removals of `child` received so far.
  static std::vector<Json> Removals(const std::string& child) {
    std::vector<Json> answers;
    for (const ReceivedMessage& message : ReadSubscriberOutput(system().Path("subscriber.out"))) {
      if (message.topic != TopicRoot() + child + "/config/result") continue;
      Json answer = Json::parse(message.payload, nullptr, false);
      if (!answer.is_discarded() && answer.value("command", "") == "remove") {
        answers.push_back(std::move(answer));
      }
    }
    return answers;
  }

  // Every simulated child's battery configuration is retained.
  static void ExpectTheSimulatedChildrenStay(const std::map<std::string, std::string>& retained) {
    for (int child = 1; child <= 4; ++child) {
      const std::string serial = "SIMCHILD00000" + std::to_string(child);
      EXPECT_EQ(retained.count(ConfigTopic("sensor", serial, "battery_voltage")), 1u) << serial;
    }
  }
};

TEST_F(HomeAssistantDiscoveryTest, EveryQuantityOfEveryChildHasTheConfigurationOfItsChip) {
  Received received;
  std::map<std::string, Expected> expected;
  std::set<std::pair<std::string, std::string>> chips_seen;
  // Every chip of the table from the four children, each with its configuration.
  const bool complete = WaitUntil(
      [&] {
        received = Now();
        expected = ExpectedConfigs(received);
        chips_seen.clear();
        for (const auto& [topic, readings] : received.readings) {
          for (const Json& reading : readings) {
            if (reading.is_discarded()) continue;
            for (const Json& value : reading["data"]) {
              const std::pair<std::string, std::string> key(value["product"], value["quantity"]);
              if (ChipTable().count(key) > 0) chips_seen.insert(key);
            }
          }
        }
        if (received.readings.size() < 4 || chips_seen.size() < ChipTable().size()) return false;
        for (const auto& [topic, row] : expected) {
          if (received.configs.count(topic) == 0) return false;
        }
        return true;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(complete) << received.readings.size() << " children, " << chips_seen.size() << " of "
                        << ChipTable().size() << " quantities, " << received.configs.size()
                        << " configurations";
  // Each child's battery and rssi, and each quantity of the table once at least.
  EXPECT_GE(expected.size(), 4 * 2 + ChipTable().size());

  for (const auto& [topic, row] : expected) {
    SCOPED_TRACE(topic);
    const Json& config = received.configs.at(topic);
    ASSERT_FALSE(config.is_discarded());
    EXPECT_EQ(config.value("device_class", ""), row.device_class);
    EXPECT_EQ(config.value("unit_of_measurement", ""), row.unit);
    if (std::string(row.component) == "sensor") {
      EXPECT_EQ(config["state_class"], "measurement");
    }
    // <prefix>/<component>/<node id>/<object id>/config
    const std::string object_id =
        topic.substr(0, topic.size() - 7).substr(topic.rfind('/', topic.size() - 8) + 1);
    const Json& device = config["device"];
    const std::string node_id = device["identifiers"][0];
    EXPECT_EQ(config["unique_id"], node_id + "_" + object_id);
    EXPECT_NE(topic.find("/" + node_id + "/"), std::string::npos);
    EXPECT_EQ(device["via_device"], std::string("tessaro_") + GatewaySystem::kPlatformSerialNumber);
    EXPECT_EQ(config["availability_mode"], "all");
    ASSERT_EQ(config["availability"].size(), 2u);
    EXPECT_EQ(config["availability"][0]["topic"], TopicRoot() + "status");
    const std::string serial = device["name"];
    EXPECT_EQ(config["availability"][1]["topic"], TopicRoot() + serial + "/availability");
    // The value_template's path is in a reading on the state topic.
    const std::string state_topic = config["state_topic"];
    EXPECT_EQ(state_topic, TopicRoot() + serial + "/reading");
    bool found = false;
    for (const Json& reading : received.readings[state_topic]) {
      found = found || !TemplateValue(config["value_template"], reading).is_null();
    }
    EXPECT_TRUE(found) << config["value_template"];
  }
  const std::string gateway =
      ConfigTopic("binary_sensor", GatewaySystem::kPlatformSerialNumber, "connectivity");
  ASSERT_EQ(received.configs.count(gateway), 1u);
  EXPECT_EQ(received.configs[gateway]["device_class"], "connectivity");
}

TEST_F(HomeAssistantDiscoveryTest, EveryChildIsAvailableAndItsConfigurationsAreRetained) {
  for (int child = 1; child <= 4; ++child) {
    const std::string serial = "SIMCHILD00000" + std::to_string(child);
    EXPECT_EQ("online", RetainedPayload(*broker_, TopicRoot() + serial + "/availability"))
        << serial;
    EXPECT_NE("", RetainedPayload(*broker_, ConfigTopic("sensor", serial, "battery_voltage")))
        << serial;
  }
}

TEST_F(HomeAssistantDiscoveryTest, HomeAssistantsBirthMessageBringsEverythingAgain) {
  const Received before = Now();
  ASSERT_FALSE(before.counts.empty());
  std::vector<std::string> publish = {"/usr/bin/mosquitto_pub"};
  const std::vector<std::string> client = broker_->ClientArguments();
  publish.insert(publish.end(), client.begin(), client.end());
  publish.insert(publish.end(), {"-t", std::string(kDiscoveryPrefix) + "/status", "-m", "online"});
  ASSERT_EQ(0, RunProgram(publish, 15000).exit_status);
  std::string missing;
  EXPECT_TRUE(WaitUntil([&] {
    const Received after = Now();
    missing.clear();
    for (const auto& [topic, count] : before.counts) {
      const auto now = after.counts.find(topic);
      if (now == after.counts.end() || now->second <= count) missing = topic;
    }
    return missing.empty();
  })) << "not published again: "
      << missing;
}

TEST_F(HomeAssistantDiscoveryTest, ARemovedChildIsClearedAndStaysAwayUntilItReportsAgain) {
  const std::string visitor = "HAVISITOR00001";
  const std::string availability = TopicRoot() + visitor + "/availability";
  const std::string temperature = ConfigTopic("sensor", visitor, "tmp117_temperature");
  ASSERT_TRUE(Report(visitor));
  std::map<std::string, std::string> announced;
  ASSERT_TRUE(WaitUntil([&] {
    announced = OfChild(Retained(), visitor);
    return announced.count(temperature) == 1 && announced.count(availability) == 1;
  })) << announced.size();
  EXPECT_EQ(announced[availability], "online");
  EXPECT_GE(announced.size(), 4u) << "temperature, battery, rssi, availability at least";

  Publish(TopicRoot() + visitor + "/remove", "");
  ASSERT_TRUE(WaitUntil([&] { return !Removals(visitor).empty(); }));
  const Json answer = Removals(visitor).front();
  EXPECT_EQ(answer["accepted"], true) << answer.dump();
  EXPECT_EQ(answer["cleared"], announced.size()) << answer.dump();
  std::map<std::string, std::string> retained = Retained();
  EXPECT_TRUE(OfChild(retained, visitor).empty());
  ExpectTheSimulatedChildrenStay(retained);

  // Home Assistant's birth message brings the others again, not the visitor.
  const std::size_t before_birth = ReadSubscriberOutput(system().Path("subscriber.out")).size();
  const std::string other = ConfigTopic("sensor", "SIMCHILD000001", "battery_voltage");
  Publish(std::string(kDiscoveryPrefix) + "/status", "online");
  std::vector<ReceivedMessage> after_birth;
  ASSERT_TRUE(WaitUntil([&] {
    after_birth = ReadSubscriberOutput(system().Path("subscriber.out"));
    after_birth.erase(after_birth.begin(), after_birth.begin() + before_birth);
    return std::any_of(after_birth.begin(), after_birth.end(),
                       [&](const ReceivedMessage& message) { return message.topic == other; });
  })) << "the birth message brought nothing";
  for (const ReceivedMessage& message : after_birth) {
    EXPECT_TRUE(OfChild({{message.topic, message.payload}}, visitor).empty()) << message.topic;
  }
  EXPECT_TRUE(OfChild(Retained(), visitor).empty());

  // It joined again: its reading announces it as new.
  ASSERT_TRUE(Report(visitor));
  EXPECT_TRUE(WaitUntil([&] {
    announced = OfChild(Retained(), visitor);
    return announced.count(temperature) == 1 && announced[availability] == "online";
  })) << announced.size();
}

TEST_F(HomeAssistantDiscoveryTest, TheRemovalOfAChildNeverAnnouncedIsRefusedAndPublishesNothing) {
  const std::string stranger = "SIMCHILD000099";
  const std::size_t before = ReadSubscriberOutput(system().Path("subscriber.out")).size();
  Publish(TopicRoot() + stranger + "/remove", "");
  ASSERT_TRUE(WaitUntil([&] { return !Removals(stranger).empty(); }));
  const Json answer = Removals(stranger).front();
  EXPECT_EQ(answer["accepted"], false) << answer.dump();
  EXPECT_NE(answer.value("reason", "").find("unknown child device 'SIMCHILD000099'"),
            std::string::npos)
      << answer.dump();
  // The clearing would have come before the answer (mosquitto_sub prints an
  // empty payload as "(null)").
  const std::vector<ReceivedMessage> since = ReadSubscriberOutput(system().Path("subscriber.out"));
  for (std::size_t i = before; i < since.size(); ++i) {
    const std::string& topic = since[i].topic;
    const bool retained_topic = topic.rfind(std::string(kDiscoveryPrefix) + "/", 0) == 0 ||
                                topic.find("/availability") != std::string::npos;
    EXPECT_FALSE(retained_topic && since[i].payload == "(null)") << topic << " was cleared";
  }
  ExpectTheSimulatedChildrenStay(Retained());
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
