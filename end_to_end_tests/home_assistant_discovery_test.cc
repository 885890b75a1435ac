// Home Assistant's discovery in a running system: the database service, the
// simulator (four child devices, which carry every chip between them), the
// agent, a Mosquitto broker and tessaro-mqtt-bridge with
// --home-assistant-discovery, and a subscriber to the discovery prefix and
// to the gateway's topics. Every quantity a child reports gets a
// configuration whose fields match its chip's row of the table below and
// whose value_template finds its value in the readings on its state topic;
// each child is "online"; Home Assistant's birth message ("online" on
// homeassistant/status) brings every configuration and availability again.
// The tests run in this order on the one system.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "device_gateway/testing/run_program.h"
#include "end_to_end_tests/bridge_under_test.h"
#include "end_to_end_tests/broker_system_test.h"
#include "end_to_end_tests/system_test_support.h"
#include "mqtt_bridge/testing/template_value.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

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
    problem =
        bridge_->Start(system().service_directory(), *broker_, {"--home-assistant-discovery"});
    if (!problem.empty()) return problem;
    if (!WaitUntil(
            [] { return bridge_->LogHas("registered as sensor data sink 'mqtt-bridge'"); })) {
      return "the bridge did not register with the agent";
    }
    return "";
  }

  static Received Now() { return Collect(system().Path("subscriber.out")); }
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

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
