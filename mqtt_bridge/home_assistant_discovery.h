// Home Assistant's MQTT discovery configurations of the gateway and its
// child devices, as plain functions (any thread).
//
//   <discovery prefix>/<component>/<node id>/<object id>/config
//
// The gateway is one device with a connectivity binary sensor on its status
// topic. Each child is a device "via" the gateway, with one entity per
// quantity it reported (a sensor, or a binary sensor for the magnetic-field
// detection), its battery voltage and rssi, and a device trigger per event
// its chips can raise. Every entity reads the child's reading topic with a
// value_template into the reading's JSON (`tessaro-sensorctl monitor
// --json`) and is available while both the gateway and the child are
// ("availability_mode": "all"). Field names and device classes are those of
// Home Assistant's MQTT discovery schema (README, "Home Assistant").
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mqtt_bridge/link_extension.h"
#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent::mqtt_bridge {

struct DiscoveryTopics {
  std::string discovery_prefix;  // "homeassistant"
  std::string topic_root;        // "<prefix>/<platform serial>/"
  std::string platform_serial_number;
};

// What the bridge learnt of one child from its messages.
struct ChildEntities {
  std::string serial_number;
  bool repeater = false;
  bool rssi = false;
  bool battery = false;
  // (product, quantity) as the reading's JSON names them: ("si7021", "humidity").
  std::set<std::pair<std::string, std::string>> values;
};

// Adds what `message` shows of its child; true when something was new.
// Values of quantities without an entity (temperature adjustments) are left out.
bool LearnEntities(const tessaro_sensor_grpc_service::SensorDataMessage& message,
                   ChildEntities& child);

// "tessaro_<serial>" with every character outside [A-Za-z0-9_-] made "_":
// the node id of a device's topics and the first part of its identifiers.
std::string DiscoveryNodeId(const std::string& serial_number);

// The retained "online"/"offline" of a child, below the gateway's root.
std::string ChildAvailabilityTopic(const std::string& topic_root, const std::string& serial_number);

// The gateway's own device and connectivity sensor.
Publication GatewayConfig(const DiscoveryTopics& topics);

// Every configuration of `child`.
std::vector<Publication> ChildConfigs(const DiscoveryTopics& topics, const ChildEntities& child);

}  // namespace tessaro_sensor_agent::mqtt_bridge
