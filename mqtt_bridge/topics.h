// Where each message goes on the broker:
//
//   <prefix>/<platform serial>/status                 "online", or "offline" (last will)
//   <prefix>/<platform serial>/<child serial>/reading  a reading (also logger data)
//   <prefix>/<platform serial>/<child serial>/event    a reading that carries events
//   <prefix>/<platform serial>/<child serial>/status   online/offline detections, retained
//
// The payloads of a child's topics are the JSON objects of
// `tessaro-sensorctl monitor --json`. Serial numbers come from the radio
// network, so they are made into one plain topic level each: a "/", "+",
// "#", control character or byte outside ASCII in one becomes "_". Plain functions; any thread.
#pragma once

#include <string>

#include "mqtt_bridge/message_buffer.h"
#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent::mqtt_bridge {

// `text` as a single topic level ("unknown" when empty).
std::string TopicLevel(const std::string& text);

// "<prefix>/<platform serial>/": what every topic of this gateway starts with.
std::string TopicRoot(const std::string& prefix, const std::string& platform_serial_number);

// The MQTT client id when none is given: "tessaro-<platform serial>".
std::string DefaultClientId(const std::string& platform_serial_number);

// The gateway's own availability topic.
std::string GatewayStatusTopic(const std::string& prefix,
                               const std::string& platform_serial_number);

// Empty when `prefix` can start topics; otherwise why not (empty, a
// wildcard, a NUL, invalid UTF-8, a control character or a Unicode
// non-character, an empty level, or "$" at the start, which brokers keep
// for themselves).
std::string TopicPrefixProblem(const std::string& prefix);

// The child's topic level when `topic` is "<root><level><suffix>" and the
// level is one whole level; empty otherwise (also while `root` is, before
// the platform serial number is known). Commands name their child so.
std::string CommandChildLevel(const std::string& topic, const std::string& root,
                              const std::string& suffix);

// Where the answers to a command for a child go, below the gateway's root:
// "<child level>/config/result".
std::string CommandResultSuffix(const std::string& child_level);

// The message as it is published: topic below the root, JSON payload, and
// retained for child detections.
OutgoingMessage ToOutgoingMessage(const tessaro_sensor_grpc_service::SensorDataMessage& message);

}  // namespace tessaro_sensor_agent::mqtt_bridge
