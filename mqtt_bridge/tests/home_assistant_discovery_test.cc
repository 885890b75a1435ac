// Home Assistant's discovery: the configurations of each chip's quantities
// with their classes and units, value templates that find their value in the
// reading's JSON, the announcer's timing (nothing before the platform serial
// number, everything at a connection and at Home Assistant's birth message,
// only what changed in between), and the option that turns it on.
#include "mqtt_bridge/home_assistant_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "mqtt_bridge/bridge_options.h"
#include "mqtt_bridge/home_assistant_announcer.h"
#include "mqtt_bridge/testing/template_value.h"
#include "sensor_data_json/sensor_data_json_format.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;
using Json = nlohmann::json;

// Ends in '/', so the expectations append "status" or "SN1/availability" directly. Wrap it in
// std::string before adding a literal to it, since two character arrays cannot be joined with +.
constexpr char kRoot[] = "tessaro/GW0001/";

// The discovery prefix, the root of the bridge's own topics and the gateway's serial number. The
// "homeassistant" level and the "tessaro_GW0001" identifier expected below follow from these
// values, so change them together.
const DiscoveryTopics kTopics{"homeassistant", kRoot, "GW0001"};

// One quantity of a reading. The product and the class together decide the object id expected for
// it: TMP117 with TEMPERATURE becomes "tmp117_temperature". The number itself plays no part in
// that.
struct Value {
  pb::SensorDeviceProductId product;
  pb::SensorDeviceClass device_class;
  double value;
};

// Each reading carries a signal strength and a battery voltage, which is why the tests expect the
// entities "rssi" and "battery_voltage" beside those of `values`. Passing
// SENSOR_DATA_FEATURE_LOGGER_DATA makes it a stored reading, which the announcer does not take as
// a sign that the child is online.
pb::SensorDataMessage Reading(const std::string& serial, const std::vector<Value>& values,
                              pb::SensorDataFeature feature = pb::SENSOR_DATA_FEATURE_NONE) {
  pb::SensorDataMessage message;
  message.set_serial_number(serial);
  message.set_child_number(1);
  message.set_timestamp(1700000000);
  message.set_rssi(-61);
  message.set_battery_voltage(3.1);
  message.set_feature(feature);
  for (const Value& value : values) {
    pb::SensorData* data = message.add_data();
    data->mutable_sensor()->set_product_id(value.product);
    data->mutable_sensor()->set_device_class(value.device_class);
    data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
    data->set_double_value(value.value);
  }
  return message;
}

// Holds an event and no data, so it can change a child's availability but teaches the announcer no
// new quantity. `online` false stands for a child that left.
pb::SensorDataMessage Detection(const std::string& serial, bool online) {
  pb::SensorDataMessage message;
  message.set_serial_number(serial);
  message.set_feature(pb::SENSOR_DATA_FEATURE_CHILD_DETECTION);
  pb::SensorEvent* event = message.add_events();
  event->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_CHILD_DEVICE);
  event->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_CHILD_DEVICE);
  event->set_type(pb::SENSOR_EVENT_TYPE_CHILD_DETECTION);
  event->set_value_type(pb::SENSOR_EVENT_VALUE_TYPE_DETECTION);
  event->mutable_detection_event_value()->set_detected(online);
  return message;
}

// What one entity's configuration must say. An empty string stands for a key that the
// configuration does not have, because the test reads both keys with "" as their default.
struct Expected {
  const char* component;
  const char* device_class;  // "" none
  const char* unit;          // "" none
};

// The levels of a discovery topic, "homeassistant/COMPONENT/NODE/OBJECT/config",
// with the component, the node and the object id; nothing when it is not one.
std::optional<std::vector<std::string>> DiscoveryTopicLevels(const std::string& topic) {
  // "homeassistant/sensor/tessaro_SN_0003/rssi/config" splits into five levels. A '/' left in from
  // the serial number "SN/0003" would make it six, and the check of the size below would refuse
  // it.
  std::vector<std::string> levels;
  std::istringstream text(topic);
  for (std::string level; std::getline(text, level, '/');) levels.push_back(level);
  // Takes a level of lower-case letters and the characters of `extra`, and refuses an empty one.
  // The cast is needed because std::islower is undefined for a negative char, which a byte of
  // UTF-8 text can be.
  const auto plain = [](const std::string& level, const char* extra) {
    return !level.empty() && std::all_of(level.begin(), level.end(), [extra](char c) {
      return std::islower(static_cast<unsigned char>(c)) || std::strchr(extra, c) != nullptr;
    });
  };
  // The component may hold only lower-case letters and '_', as in "device_automation". The node
  // and the object id may also hold capitals, digits and '-'.
  if (levels.size() != 5 || levels[0] != "homeassistant" || levels[4] != "config" ||
      !plain(levels[1], "_") || !plain(levels[2], "_-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") ||
      !plain(levels[3], "_-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")) {
    return std::nullopt;
  }
  // Drops the fixed first and last level, so the indexes shift: [0] is the component, [1] the node
  // and [2] the object id.
  return std::vector<std::string>(levels.begin() + 1, levels.begin() + 4);
}

// The configurations of one child, by object id (the topic's fourth level).
std::map<std::string, Json> ConfigsByObjectId(const std::vector<Publication>& configs,
                                              const std::string& node_id,
                                              std::map<std::string, std::string>* components) {
  // Filled in step with `components`, under the same keys. A second configuration with the same
  // object id would replace the first here, so the size of the result counts object ids and not
  // publications.
  std::map<std::string, Json> result;
  for (const Publication& config : configs) {
    const std::optional<std::vector<std::string>> levels = DiscoveryTopicLevels(config.topic);
    // Not an ASSERT, which cannot be used in a function that returns a value. The failure is
    // recorded, and the `continue` below keeps the empty optional from being read.
    EXPECT_TRUE(levels) << config.topic;
    // The broker hands a retained message to later subscribers too, so a Home Assistant that
    // connects after the announcement still finds the entity.
    EXPECT_TRUE(config.retain) << config.topic;
    if (!levels) continue;
    EXPECT_EQ((*levels)[1], node_id) << config.topic;
    // Json::parse throws on malformed text, so a payload that is not JSON fails the test here.
    result[(*levels)[2]] = Json::parse(config.payload);
    (*components)[(*levels)[2]] = (*levels)[0];
  }
  return result;
}

// Takes each chip's reading down both paths that have to agree: LearnEntities and ChildConfigs
// make the configurations, FormatSensorDataJson makes the JSON, and each entity's template is then
// applied to that JSON.
TEST(HomeAssistantDiscoveryTest, EachChipsQuantitiesGetTheirClassUnitAndATemplateIntoTheReading) {
  namespace P = pb;
  // The object ids use '_' where a product name has '-': "ads1115-pb36" becomes
  // "ads1115_pb36_temperature". The repeater's own quantities have "link" in their ids, which
  // keeps "repeater_device_link_rssi" apart from the "rssi" that each child has.
  const struct {
    const char* chip;
    std::vector<Value> values;
    std::map<std::string, Expected> entities;  // by object id, beyond battery and rssi
    std::vector<std::string> triggers;         // object ids of device triggers
  } cases[] = {
      {"si7021",
       {{P::SENSOR_DEVICE_PRODUCT_ID_SI7021, P::SENSOR_DEVICE_CLASS_TEMPERATURE, 21.5},
        {P::SENSOR_DEVICE_PRODUCT_ID_SI7021, P::SENSOR_DEVICE_CLASS_HUMIDITY, 40.25}},
       {{"si7021_temperature", {"sensor", "temperature", "°C"}},
        {"si7021_humidity", {"sensor", "humidity", "%"}}},
       {}},
      {"tmp117",
       {{P::SENSOR_DEVICE_PRODUCT_ID_TMP117, P::SENSOR_DEVICE_CLASS_TEMPERATURE, 22.0}},
       {{"tmp117_temperature", {"sensor", "temperature", "°C"}}},
       {}},
      {"ads1115-pb36",
       {{P::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36, P::SENSOR_DEVICE_CLASS_TEMPERATURE, 4.5}},
       {{"ads1115_pb36_temperature", {"sensor", "temperature", "°C"}}},
       {}},
      {"opt3001",
       {{P::SENSOR_DEVICE_PRODUCT_ID_OPT3001, P::SENSOR_DEVICE_CLASS_ILLUMINANCE, 512.0}},
       {{"opt3001_illuminance", {"sensor", "illuminance", "lx"}}},
       {"opt3001_high_illuminance_detection_event", "opt3001_low_illuminance_detection_event"}},
      {"adxl343",
       {{P::SENSOR_DEVICE_PRODUCT_ID_ADXL343, P::SENSOR_DEVICE_CLASS_ACCELERATION_X, 0.1},
        {P::SENSOR_DEVICE_PRODUCT_ID_ADXL343, P::SENSOR_DEVICE_CLASS_ACCELERATION_Y, -0.2},
        {P::SENSOR_DEVICE_PRODUCT_ID_ADXL343, P::SENSOR_DEVICE_CLASS_ACCELERATION_Z, 9.8}},
       {{"adxl343_acceleration_x", {"sensor", "", "m/s²"}},
        {"adxl343_acceleration_y", {"sensor", "", "m/s²"}},
        {"adxl343_acceleration_z", {"sensor", "", "m/s²"}}},
       {"adxl343_single_tap_event", "adxl343_free_fall_event"}},
      {"mrms501a",
       {{P::SENSOR_DEVICE_PRODUCT_ID_MRMS501A, P::SENSOR_DEVICE_CLASS_MAGNETIC_FIELD_DETECTION,
         1.0}},
       {{"mrms501a_magnetic_field_detection", {"binary_sensor", "", ""}}},
       {"mrms501a_magnetic_field_detection_event"}},
      {"repeater-device",
       {{P::SENSOR_DEVICE_PRODUCT_ID_REPEATER_DEVICE, P::SENSOR_DEVICE_CLASS_RSSI, -58.0},
        {P::SENSOR_DEVICE_PRODUCT_ID_REPEATER_DEVICE, P::SENSOR_DEVICE_CLASS_LQI, 232.0}},
       {{"repeater_device_link_rssi", {"sensor", "signal_strength", "dBm"}},
        {"repeater_device_link_lqi", {"sensor", "", ""}}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chip);
    // The '/' in the serial number is deliberate: topics and identifiers must turn it into
    // "SN_0003", while the device's displayed name keeps "SN/0003".
    const pb::SensorDataMessage message = Reading("SN/0003", c.values);
    ChildEntities child;
    // LearnEntities adds to `child` and returns whether the message brought something new, so the
    // second call with the same message has to return false.
    ASSERT_TRUE(LearnEntities(message, child));
    EXPECT_FALSE(LearnEntities(message, child)) << "nothing new the second time";
    // Formatted by the library's own function and not written out here, so renaming a field there
    // without changing the templates makes the check of the template's value fail.
    const Json reading = Json::parse(sensorctl::FormatSensorDataJson(message));

    std::map<std::string, std::string> components;
    const std::map<std::string, Json> configs =
        ConfigsByObjectId(ChildConfigs(kTopics, child), "tessaro_SN_0003", &components);
    // The table row is const, so the entities and the trigger common to all the chips are added to
    // copies.
    std::map<std::string, Expected> entities = c.entities;
    entities["battery_voltage"] = {"sensor", "voltage", "V"};
    entities["rssi"] = {"sensor", "signal_strength", "dBm"};
    std::vector<std::string> triggers = c.triggers;
    triggers.push_back("battery_battery_alert_event");
    // The loops below only look up what is expected, so this count is what catches a surplus
    // configuration. For si7021 it is 2 + 2 entities and 0 + 1 triggers, 5 in all; for opt3001 it
    // is 1 + 2 and 2 + 1, which makes 6.
    EXPECT_EQ(configs.size(), entities.size() + triggers.size());

    for (const auto& [object_id, expected] : entities) {
      SCOPED_TRACE(object_id);
      // Has to be an ASSERT, because at() on the next line throws for a missing key. It ends the
      // whole test, so the remaining chips are then not looked at.
      ASSERT_EQ(configs.count(object_id), 1u);
      const Json& config = configs.at(object_id);
      EXPECT_EQ(components[object_id], expected.component);
      // value() returns "" when the key is absent, which is how the acceleration rows state that
      // they have a unit but no device class.
      EXPECT_EQ(config.value("device_class", ""), expected.device_class);
      EXPECT_EQ(config.value("unit_of_measurement", ""), expected.unit);
      // Only numeric sensors have a state class. A binary sensor instead has to name the two texts
      // that its template can yield.
      if (std::string(expected.component) == "sensor") {
        EXPECT_EQ(config["state_class"], "measurement");
      } else {
        EXPECT_EQ(config["payload_on"], "on");
        EXPECT_EQ(config["payload_off"], "off");
      }
      EXPECT_EQ(config["unique_id"], "tessaro_SN_0003_" + object_id);
      EXPECT_EQ(config["state_topic"], std::string(kRoot) + "SN_0003/reading");
      EXPECT_FALSE(config["name"].get<std::string>().empty());
      // Only asks that the template finds something in the reading. The number it finds is not
      // compared with the one in the table.
      const Json value = TemplateValue(config["value_template"], reading);
      EXPECT_FALSE(value.is_null()) << config["value_template"];
      // With "all", Home Assistant shows the entity as available only while both topics say so:
      // the gateway's status and the child's own availability. If either reports offline, the
      // entity is unavailable.
      EXPECT_EQ(config["availability_mode"], "all");
      ASSERT_EQ(config["availability"].size(), 2u);
      EXPECT_EQ(config["availability"][0]["topic"], std::string(kRoot) + "status");
      EXPECT_EQ(config["availability"][1]["topic"], std::string(kRoot) + "SN_0003/availability");
      const Json& device = config["device"];
      EXPECT_EQ(device["identifiers"], Json::array({"tessaro_SN_0003"}));
      EXPECT_EQ(device["name"], "SN/0003");
      // Has to equal the identifier in GatewayConfig's device, which the gateway's test below
      // checks; Home Assistant uses it to place the child behind the gateway.
      EXPECT_EQ(device["via_device"], "tessaro_GW0001");
      if (std::string(c.chip) != "repeater-device") {
        // The model keeps the chip's spelling with '-', as in "ads1115-pb36", unlike the object
        // id.
        EXPECT_NE(device["model"].get<std::string>().find(c.chip), std::string::npos)
            << device["model"];
      }
    }
    for (const std::string& object_id : triggers) {
      SCOPED_TRACE(object_id);
      ASSERT_EQ(configs.count(object_id), 1u);
      const Json& trigger = configs.at(object_id);
      EXPECT_EQ(components[object_id], "device_automation");
      EXPECT_EQ(trigger["automation_type"], "trigger");
      EXPECT_EQ(trigger["topic"], std::string(kRoot) + "SN_0003/event");
      // All triggers of a child listen on the same event topic, so the payload is what tells them
      // apart. The template must therefore name the trigger's own type as a quoted string, and the
      // payload must be that same type.
      EXPECT_EQ(trigger["payload"], trigger["type"]);
      EXPECT_NE(trigger["value_template"].get<std::string>().find(
                    "'" + trigger["type"].get<std::string>() + "'"),
                std::string::npos);
      EXPECT_EQ(trigger["device"]["identifiers"], Json::array({"tessaro_SN_0003"}));
    }
  }
}

// The gateway's state topic is also the first availability topic of each child's entity. Its
// payloads are "online" and "offline", not the "on" and "off" of a child's binary sensor.
TEST(HomeAssistantDiscoveryTest, TheGatewayIsADeviceWithItsConnectivity) {
  const Publication config = GatewayConfig(kTopics);
  EXPECT_EQ(config.topic, "homeassistant/binary_sensor/tessaro_GW0001/connectivity/config");
  const Json payload = Json::parse(config.payload);
  EXPECT_EQ(payload["device_class"], "connectivity");
  EXPECT_EQ(payload["state_topic"], std::string(kRoot) + "status");
  EXPECT_EQ(payload["payload_on"], "online");
  EXPECT_EQ(payload["payload_off"], "offline");
  EXPECT_EQ(payload["device"]["identifiers"], Json::array({"tessaro_GW0001"}));
}

// Topics of what `publications` hold, by topic, the last payload.
std::map<std::string, std::string> ByTopic(const std::vector<Publication>& publications) {
  // Keeps the payload alone, so the announcer's test below compares texts and does not look at the
  // retain flag.
  std::map<std::string, std::string> result;
  for (const Publication& publication : publications) {
    result[publication.topic] = publication.payload;
  }
  return result;
}

// One continuous story: each step builds on the state the earlier ones left. TakeChanges hands
// over what is pending and empties it, so each call shows only what happened since the one before,
// and moving a step changes what the later ones expect.
TEST(HomeAssistantAnnouncerTest, AnnouncesOnceTheGatewayIsKnownThenOnlyChangesAndAllAtTheBirth) {
  // A prefix other than the default shows that both the birth topic "ha/status" and the discovery
  // topics follow it.
  HomeAssistantAnnouncer announcer("ha", "tessaro");
  EXPECT_EQ(announcer.Subscriptions(), std::vector<std::string>{"ha/status"});
  const std::string availability = std::string(kRoot) + "SN1/availability";
  const std::string temperature = "ha/sensor/tessaro_SN1/tmp117_temperature/config";
  const std::string illuminance = "ha/sensor/tessaro_SN1/opt3001_illuminance/config";
  // Observed before the gateway's serial number is known. It is not sent again before the
  // connection below, so finding its configuration there proves that the announcer remembers what
  // it could not yet publish.
  announcer.Observe(Reading(
      "SN1", {{pb::SENSOR_DEVICE_PRODUCT_ID_TMP117, pb::SENSOR_DEVICE_CLASS_TEMPERATURE, 20.0}}));
  EXPECT_TRUE(announcer.TakeChanges().empty()) << "nothing before the platform serial number";
  EXPECT_TRUE(announcer.OnConnected().empty());

  announcer.OnPlatformSerial("GW0001");
  std::map<std::string, std::string> all = ByTopic(announcer.OnConnected());
  EXPECT_EQ(all.count("ha/binary_sensor/tessaro_GW0001/connectivity/config"), 1u);
  EXPECT_EQ(all.count(temperature), 1u);
  // Indexing a std::map adds an empty string for a missing key, so an availability that was not
  // published fails here as "" against "online".
  EXPECT_EQ(all[availability], "online");
  EXPECT_TRUE(announcer.TakeChanges().empty()) << "the connection took everything";

  // The same reading again changes nothing; a new chip, logger data and
  // detections change what they tell.
  announcer.Observe(Reading(
      "SN1", {{pb::SENSOR_DEVICE_PRODUCT_ID_TMP117, pb::SENSOR_DEVICE_CLASS_TEMPERATURE, 20.5}}));
  EXPECT_TRUE(announcer.TakeChanges().empty());
  announcer.Observe(Detection("SN1", false));
  // Compares the whole map, so the test also fails if going offline publishes any configuration
  // again.
  EXPECT_EQ(ByTopic(announcer.TakeChanges()),
            (std::map<std::string, std::string>{{availability, "offline"}}));
  // Sent while SN1 is offline, which separates two effects: the new chip is learned from stored
  // data, but the child must not be reported online because of it.
  announcer.Observe(Reading(
      "SN1", {{pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001, pb::SENSOR_DEVICE_CLASS_ILLUMINANCE, 300.0}},
      pb::SENSOR_DATA_FEATURE_LOGGER_DATA));
  std::map<std::string, std::string> changes = ByTopic(announcer.TakeChanges());
  EXPECT_EQ(changes.count(illuminance), 1u);
  EXPECT_EQ(changes.count(temperature), 1u) << "the device's model names the new chip";
  EXPECT_EQ(changes.count(availability), 0u) << "logger data tells nothing of now";
  announcer.Observe(Detection("SN1", true));
  EXPECT_EQ(ByTopic(announcer.TakeChanges())[availability], "online");

  // Home Assistant's birth message brings everything again; other messages nothing.
  EXPECT_TRUE(announcer.OnMessage("ha/status", "offline").empty());
  EXPECT_TRUE(announcer.OnMessage("ha/other", "online").empty());
  // Replaces the map from the connection, so the checks below see only what the birth message
  // brought. The illuminance is now among it, although it was unknown at the connection.
  all = ByTopic(announcer.OnMessage("ha/status", "online"));
  EXPECT_EQ(all.count(temperature), 1u);
  EXPECT_EQ(all.count(illuminance), 1u);
  EXPECT_EQ(all[availability], "online");
  const Json model = Json::parse(all[temperature])["device"]["model"];
  // The chips are listed by name and not in order of arrival: tmp117 was seen first but stands
  // second.
  EXPECT_EQ(model, "sensor: opt3001, tmp117");
}

// What Parse makes of the arguments after the program's name. The name is inserted before any
// pointer is taken, because inserting moves the strings and would leave earlier pointers dangling.
BridgeOption ParseArguments(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "tessaro-mqtt-bridge");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // Ends the array with a null as main's argv does. It is not counted: with no arguments the count
  // is 1 and the array holds the name and the null.
  argv.push_back(nullptr);
  return BridgeOption::Parse(static_cast<int>(arguments.size()), argv.data());
}

TEST(HomeAssistantOptionTest, TheDiscoveryIsOffUnlessAskedForWithAnOptionalPrefix) {
  EXPECT_EQ(ParseArguments({}).home_assistant_prefix, "");
  EXPECT_EQ(ParseArguments({"--home-assistant-discovery"}).home_assistant_prefix, "homeassistant");
  EXPECT_EQ(ParseArguments({"--home-assistant-discovery=ha/north"}).home_assistant_prefix,
            "ha/north");
  // As a setting with a value, "true" selects the default prefix and "false" turns the discovery
  // off; another text is itself the prefix.
  const struct {
    const char* value;
    const char* prefix;
  } file_values[] = {{"true", "homeassistant"}, {"false", ""}, {"ha", "ha"}};
  for (const auto& c : file_values) {
    BridgeOption option;
    ApplyOption(option, "home-assistant-discovery", c.value);
    EXPECT_EQ(option.home_assistant_prefix, c.prefix) << c.value;
  }
  // Each is refused for a different reason: a wildcard, no text at all, a first level starting
  // with '$', and an empty level between two slashes.
  for (const char* bad : {"ha/#", "", "$SYS", "ha//x"}) {
    BridgeOption option;
    EXPECT_THROW(ApplyOption(option, "home-assistant-discovery", bad), std::invalid_argument)
        << bad;
  }
}

TEST(AcceptCommandsOptionTest, CommandsAreOffByDefaultAndNeedABrokerThatKnowsItsClients) {
  EXPECT_FALSE(ParseArguments({}).accept_commands);
  BridgeOption option;
  // Taken without complaint on its own. Whether it is allowed depends on other options, so the
  // refusal comes only from CheckOptionSet, once they have all been applied.
  ApplyOption(option, "accept-commands", "true");
  try {
    CheckOptionSet(option);
    ADD_FAILURE() << "--accept-commands without credentials was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("--accept-commands needs a broker that authenticates"),
              std::string::npos)
        << e.what();
  }
  // Added to the same option set that was just refused. The user name alone is enough for this
  // check; no password file is set.
  ApplyOption(option, "username", "gateway-7");
  EXPECT_NO_THROW(CheckOptionSet(option));
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
