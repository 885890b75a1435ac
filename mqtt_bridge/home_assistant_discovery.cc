/*
 * Builds the retained messages that let Home Assistant discover the gateway and its children.
 * LearnEntities collects from each message what a child has shown so far, and ChildConfigs turns
 * that collection into one configuration per entity or device trigger, with templates that pick
 * the value out of the reading's JSON. The functions keep no state of their own: the same entities
 * give the same topics, which is what allows a caller to clear them later. All ids come from
 * DiscoveryNodeId and ObjectId, so the parts that refer to each other match.
 */
#include "mqtt_bridge/home_assistant_discovery.h"

#include <nlohmann/json.hpp>

#include "mqtt_bridge/topics.h"
#include "sensor_data_json/sensor_data_json_format.h"
#include "sensor_data_json/sensor_names.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;
using Json = nlohmann::ordered_json;

constexpr char kManufacturer[] = "Tessaro";

// What Home Assistant is told of one quantity. A quantity without a row gets no entity, because
// LearnEntities passes over it.
struct QuantityEntity {
  const char* quantity;
  const char* component;
  const char* device_class;  // nullptr: none fits
  const char* unit;          // nullptr: none
  const char* name;
  bool diagnostic;
};

// Home Assistant's humidity class takes "%", not "%RH"; acceleration has no
// class of its own.
const QuantityEntity kQuantities[] = {
    {"temperature", "sensor", "temperature", "°C", "Temperature", false},
    {"humidity", "sensor", "humidity", "%", "Humidity", false},
    {"illuminance", "sensor", "illuminance", "lx", "Illuminance", false},
    {"acceleration-x", "sensor", nullptr, "m/s²", "Acceleration X", false},
    {"acceleration-y", "sensor", nullptr, "m/s²", "Acceleration Y", false},
    {"acceleration-z", "sensor", nullptr, "m/s²", "Acceleration Z", false},
    {"magnetic-field-detection", "binary_sensor", nullptr, nullptr, "Magnetic field", false},
    {"link-rssi", "sensor", "signal_strength", "dBm", "Link signal strength", true},
    {"link-lqi", "sensor", nullptr, nullptr, "Link quality", true},
};

// Gives nullptr for a quantity without a row. LearnEntities tests for that; ChildConfigs does not
// and relies on the test made there.
const QuantityEntity* FindQuantity(const std::string& quantity) {
  for (const QuantityEntity& entry : kQuantities) {
    if (quantity == entry.quantity) return &entry;
  }
  return nullptr;
}

// The events each chip can raise, as the reading's JSON names them.
struct ChipEvents {
  const char* product;
  std::vector<const char*> types;
};
const ChipEvents kChipEvents[] = {
    {"adxl343", {"single-tap", "free-fall"}},
    {"opt3001", {"high-illuminance-detection", "low-illuminance-detection"}},
    {"mrms501a", {"magnetic-field-detection"}},
};
// Every child can report a low battery, whichever chip the alert names.
constexpr char kBatterySubtype[] = "battery";
constexpr char kBatteryAlert[] = "battery-alert";

// Discovery topics take only letters, digits, "_" and "-" in their ids. The text is replaced byte
// by byte, so a character of two bytes in UTF-8 becomes "__".
std::string Sanitized(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain) c = '_';
  }
  return result;
}

// An object id from names with "-": "si7021_temperature".
std::string ObjectId(const std::string& first, const std::string& second) {
  std::string id = Sanitized(first + "_" + second);
  for (char& c : id) {
    if (c == '-') c = '_';
  }
  return id;
}

// A value of the reading's "data" list; a reading without it (one part of
// a reading sent in parts) keeps the entity's state.
std::string DataTemplate(const std::string& product, const std::string& quantity, bool binary) {
  // The names go between quotes as they are, so they must not contain a quote themselves. The
  // result v is a list: [21.5] when the reading has the value, [] when it does not.
  const std::string list = "{% set v = value_json.data | selectattr('product', 'equalto', '" +
                           product + "') | selectattr('quantity', 'equalto', '" + quantity +
                           "') | map(attribute='value') | list %}";
  if (binary) return list + "{{ ('on' if v[0] else 'off') if v else this.state }}";
  // Tests the list and not the value, so a measured 0 is shown as 0 and only a missing value keeps
  // the old state.
  return list + "{{ v[0] if v else this.state }}";
}

// A member of the reading itself; null (no rssi) keeps the state.
std::string MemberTemplate(const std::string& member) {
  // Compared with none, as a plain test would take a value of 0 for a missing one.
  return "{{ value_json." + member + " if value_json." + member + " is not none else this.state }}";
}

// The event's type when the reading carries it (from `product`, unless
// empty), else "": a device trigger fires when this equals its payload.
std::string EventTemplate(const std::string& product, const std::string& type) {
  const std::string chip =
      product.empty() ? "" : "selectattr('product', 'equalto', '" + product + "') | ";
  // Two events of the same type in one message still give the type once, since only the first is
  // taken; without default('') an empty list would leave an undefined value.
  return "{{ value_json.events | " + chip + "selectattr('type', 'equalto', '" + type +
         "') | map(attribute='type') | first | default('') }}";
}

std::string ChildModel(const ChildEntities& child) {
  std::set<std::string> chips;
  for (const auto& [product, quantity] : child.values) {
    // The repeater itself is no chip and already shows in the model's first word. The set sorts
    // the chips and drops repeated ones: "sensor: adxl343, si7021".
    if (product != "repeater-device") chips.insert(product);
  }
  std::string model = child.repeater ? "repeater" : "sensor";
  std::string separator = ": ";
  for (const std::string& chip : chips) {
    model += separator + chip;
    separator = ", ";
  }
  return model;
}

// Goes into every configuration of the child, and Home Assistant groups them into one device by
// "identifiers". "via_device" must equal the identifier in GatewayConfig; both come from
// DiscoveryNodeId.
Json ChildDevice(const DiscoveryTopics& topics, const ChildEntities& child) {
  Json device = Json::object();
  device["identifiers"] = Json::array({DiscoveryNodeId(child.serial_number)});
  device["name"] = child.serial_number;
  device["manufacturer"] = kManufacturer;
  device["model"] = ChildModel(child);
  device["via_device"] = DiscoveryNodeId(topics.platform_serial_number);
  return device;
}

// Two topics, the gateway's status and the child's own. Entity asks for "all" of them, so a
// gateway going offline makes its children unavailable without a message for each child.
Json Availability(const DiscoveryTopics& topics, const ChildEntities& child) {
  Json list = Json::array();
  for (const std::string& topic :
       {topics.topic_root + "status",
        ChildAvailabilityTopic(topics.topic_root, child.serial_number)}) {
    Json entry = Json::object();
    entry["topic"] = topic;
    entry["payload_available"] = "online";
    entry["payload_not_available"] = "offline";
    list.push_back(entry);
  }
  return list;
}

// The last field marks the message as retained, so Home Assistant finds it on subscribing. A topic
// reads "<discovery prefix>/sensor/tessaro_A1/si7021_temperature/config".
Publication Config(const DiscoveryTopics& topics, const std::string& component,
                   const std::string& node_id, const std::string& object_id, const Json& payload) {
  return {topics.discovery_prefix + "/" + component + "/" + node_id + "/" + object_id + "/config",
          sensorctl::JsonText(payload), true};
}

// A sensor or binary sensor of `child` on its reading topic.
Json Entity(const DiscoveryTopics& topics, const ChildEntities& child, const std::string& name,
            const std::string& object_id, const std::string& value_template) {
  const std::string node_id = DiscoveryNodeId(child.serial_number);
  Json entity = Json::object();
  entity["name"] = name;
  entity["unique_id"] = node_id + "_" + object_id;
  entity["object_id"] = node_id + "_" + object_id;
  // The state topic uses the child's TopicLevel, as the readings do, and not the sanitized node
  // id, which may differ from it.
  entity["state_topic"] = topics.topic_root + TopicLevel(child.serial_number) + "/reading";
  entity["value_template"] = value_template;
  entity["availability"] = Availability(topics, child);
  entity["availability_mode"] = "all";
  entity["device"] = ChildDevice(topics, child);
  return entity;
}

// For numeric sensors only; a binary sensor has no state class. A null class or unit leaves its
// key out.
void SetMeasurement(Json& entity, const char* device_class, const char* unit, bool diagnostic) {
  if (device_class != nullptr) entity["device_class"] = device_class;
  if (unit != nullptr) entity["unit_of_measurement"] = unit;
  entity["state_class"] = "measurement";
  if (diagnostic) entity["entity_category"] = "diagnostic";
}

// `product` empty: the event from any chip, subtype `subtype`.
Publication Trigger(const DiscoveryTopics& topics, const ChildEntities& child,
                    const std::string& product, const std::string& type,
                    const std::string& subtype) {
  const std::string node_id = DiscoveryNodeId(child.serial_number);
  Json trigger = Json::object();
  trigger["automation_type"] = "trigger";
  trigger["topic"] = topics.topic_root + TopicLevel(child.serial_number) + "/event";
  trigger["type"] = type;
  trigger["subtype"] = subtype;
  // Equal to what the template gives for a matching event; for other messages it gives "", which
  // fires nothing.
  trigger["payload"] = type;
  trigger["value_template"] = EventTemplate(product, type);
  trigger["device"] = ChildDevice(topics, child);
  // "_event" keeps the id apart from an entity's: the chip mrms501a has the entity
  // "mrms501a_magnetic_field_detection" and the trigger "mrms501a_magnetic_field_detection_event".
  return Config(topics, "device_automation", node_id, ObjectId(subtype, type) + "_event", trigger);
}

}  // namespace

// Returns whether anything was new. Entities are only added: a reading that lacks a value takes
// nothing away.
bool LearnEntities(const pb::SensorDataMessage& message, ChildEntities& child) {
  bool learnt = false;
  auto learn = [&learnt](bool& known) {
    learnt = learnt || !known;
    known = true;
  };
  // Before the early return below, so that a child seen only in detection messages has its serial
  // number too.
  if (child.serial_number.empty()) child.serial_number = message.serial_number();
  if (message.node_type() == pb::NODE_TYPE_REPEATER) learn(child.repeater);
  if (message.feature() == pb::SENSOR_DATA_FEATURE_CHILD_DETECTION) return learnt;
  const Json reading = sensorctl::SensorDataJson(message);
  if (!reading["rssi"].is_null()) learn(child.rssi);
  // A voltage of 0 counts as none reported, and the child gets no battery entity from it.
  if (message.battery_voltage() > 0.0) learn(child.battery);
  for (const Json& value : reading["data"]) {
    const std::string quantity = value["quantity"].get<std::string>();
    if (FindQuantity(quantity) == nullptr) continue;
    // emplace stands before `|| learnt` on purpose: the other way round, the first new value would
    // short-circuit the rest of the list and leave them out.
    learnt = child.values.emplace(value["product"].get<std::string>(), quantity).second || learnt;
  }
  return learnt;
}

// "AB:12" becomes "tessaro_AB_12". Home Assistant knows devices and entities by this id, so
// another form would make them appear as new ones.
std::string DiscoveryNodeId(const std::string& serial_number) {
  return "tessaro_" + Sanitized(serial_number);
}

std::string ChildAvailabilityTopic(const std::string& topic_root,
                                   const std::string& serial_number) {
  return topic_root + TopicLevel(serial_number) + "/availability";
}

Publication GatewayConfig(const DiscoveryTopics& topics) {
  const std::string node_id = DiscoveryNodeId(topics.platform_serial_number);
  Json device = Json::object();
  device["identifiers"] = Json::array({node_id});
  device["name"] = topics.platform_serial_number;
  device["manufacturer"] = kManufacturer;
  device["model"] = "sensor gateway";
  Json entity = Json::object();
  entity["name"] = "Connectivity";
  entity["unique_id"] = node_id + "_connectivity";
  entity["object_id"] = node_id + "_connectivity";
  entity["device_class"] = "connectivity";
  entity["entity_category"] = "diagnostic";
  // The status topic is the state itself, and there is no availability list: a gateway that is
  // offline shows as disconnected and not as unavailable.
  entity["state_topic"] = topics.topic_root + "status";
  entity["payload_on"] = "online";
  entity["payload_off"] = "offline";
  entity["device"] = device;
  return Config(topics, "binary_sensor", node_id, "connectivity", entity);
}

// Works from the entities alone, so a child that has gained entities gives its earlier topics
// again and some more.
std::vector<Publication> ChildConfigs(const DiscoveryTopics& topics, const ChildEntities& child) {
  const std::string node_id = DiscoveryNodeId(child.serial_number);
  std::vector<Publication> configs;
  std::set<std::string> chips;
  for (const auto& [product, quantity] : child.values) {
    // Never null here as long as `child` was filled by LearnEntities.
    const QuantityEntity& entry = *FindQuantity(quantity);
    const bool binary = std::string(entry.component) == "binary_sensor";
    const std::string object_id = ObjectId(product, quantity);
    Json entity = Entity(topics, child, std::string(entry.name) + " (" + product + ")", object_id,
                         DataTemplate(product, quantity, binary));
    if (binary) {
      // The two texts that DataTemplate gives for a binary quantity.
      entity["payload_on"] = "on";
      entity["payload_off"] = "off";
    } else {
      SetMeasurement(entity, entry.device_class, entry.unit, entry.diagnostic);
    }
    configs.push_back(Config(topics, entry.component, node_id, object_id, entity));
    chips.insert(product);
  }
  if (child.battery) {
    Json entity =
        Entity(topics, child, "Battery", "battery_voltage", MemberTemplate("battery_voltage"));
    SetMeasurement(entity, "voltage", "V", true);
    configs.push_back(Config(topics, "sensor", node_id, "battery_voltage", entity));
    // The empty product lets an alert from any chip fire it, under the subtype "battery".
    configs.push_back(Trigger(topics, child, "", kBatteryAlert, kBatterySubtype));
  }
  if (child.rssi) {
    Json entity = Entity(topics, child, "Signal strength", "rssi", MemberTemplate("rssi"));
    SetMeasurement(entity, "signal_strength", "dBm", true);
    configs.push_back(Config(topics, "sensor", node_id, "rssi", entity));
  }
  for (const ChipEvents& chip : kChipEvents) {
    // A chip's triggers appear once one of its values has been learnt; an event alone does not
    // bring them.
    if (chips.count(chip.product) == 0) continue;
    for (const char* type : chip.types) {
      configs.push_back(Trigger(topics, child, chip.product, type, chip.product));
    }
  }
  return configs;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
