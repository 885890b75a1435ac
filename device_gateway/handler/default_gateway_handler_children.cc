// DefaultGatewayHandler: the messages about child devices (joins, offline
// notices, error, logging and state reports) and the sensor data, which is
// put together across the parts of a reading and pushed to the sensor data
// queue as one SensorDataMessage.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/devices/database_record_writer.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/value_conversion.h"
#include "device_gateway/handler/default_gateway_handler.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/sinks/sensor_data_message_mapping.h"

namespace tessaro_sensor_agent {

using namespace gateway_protocol;  // NOLINT: the message and payload records
using tessaro_sensor_grpc_service::SensorDataMessage;

namespace {

// What a message carries while no record has set it.
constexpr int kNoRssi = std::numeric_limits<int>::min();

long long CurrentUnixTime() {
  return static_cast<long long>(GetCurrentTime(ClockId::kRealTime).seconds);
}

// A repeater maps to its own service type; whatever else the node type holds, a default one
// included, is reported as a sensor.
tessaro_sensor_grpc_service::NodeType ServiceNodeType(NodeType type) {
  return type == NodeType::kRepeater ? tessaro_sensor_grpc_service::NODE_TYPE_REPEATER
                                     : tessaro_sensor_grpc_service::NODE_TYPE_SENSOR;
}

// A message about `node` with nothing measured yet.
std::shared_ptr<SensorDataMessage> NewMessage(const ChildNode& node, long long timestamp) {
  auto message = std::make_shared<SensorDataMessage>();
  message->set_serial_number(node.serial_number);
  message->set_child_number(node.child_number);
  message->set_node_type(ServiceNodeType(node.node_type));
  message->set_repeater_child_number(node.repeater_child_number);
  message->set_timestamp(timestamp);
  // A message that no RSSI record touches keeps this value, and CountReading compares with the
  // same constant to leave the child's last RSSI alone.
  message->set_rssi(kNoRssi);
  // NaN compares unequal even to itself, so a reader has to test for this placeholder with isnan,
  // as CountReading does.
  message->set_battery_voltage(std::numeric_limits<double>::quiet_NaN());
  return message;
}

// The relaxed store orders nothing: another thread may see the new flag beside the old time, so
// the two must not be read as a matching pair.
void MarkHeard(ChildCounters& child, int online) {
  gateway_protocol::StampNow(child.last_heard);
  child.online.store(online, std::memory_order_relaxed);
}

// Copies the node from the payload itself, so a join needs no lookup by node ID as an offline
// notice does.
ChildNode JoinedNode(const ChildDeviceJoinedPayload& payload) {
  ChildNode node;
  node.serial_number = payload.serial_number;
  node.child_number = payload.child_number;
  node.node_type = payload.node_type;
  node.repeater_child_number = payload.repeater_child_number;
  return node;
}

}  // namespace

// Drops the result of Resolve, so the caller is not told of an unknown node ID. Code that must
// tell an unknown child apart calls Resolve itself, as the offline notice does.
ChildNode DefaultGatewayHandler::ResolveNode(unsigned char node_id) const {
  ChildNode node;
  children().Resolve(node_id, node.serial_number, node.child_number, node.node_type,
                     node.repeater_child_number);
  return node;
}

// Bypasses CountReading, so joins and offline notices do not raise the reading counters. RSSI and
// battery voltage leave with the placeholders that NewMessage set.
void DefaultGatewayHandler::PushChildDetectionMessage(const ChildNode& node, long long timestamp,
                                                      bool detected) {
  namespace service = tessaro_sensor_grpc_service;
  std::shared_ptr<SensorDataMessage> message = NewMessage(node, timestamp);
  message->set_feature(service::SENSOR_DATA_FEATURE_CHILD_DETECTION);
  service::SensorEvent* event = message->add_events();
  event->mutable_sensor()->set_device_class(service::SENSOR_DEVICE_CLASS_CHILD_DEVICE);
  event->mutable_sensor()->set_product_id(service::SENSOR_DEVICE_PRODUCT_ID_CHILD_DEVICE);
  event->mutable_sensor()->set_endpoint_address(0);
  event->set_type(service::SENSOR_EVENT_TYPE_CHILD_DETECTION);
  event->set_value_type(service::SENSOR_EVENT_VALUE_TYPE_DETECTION);
  event->mutable_detection_event_value()->set_detected(detected);
  PushSensorDataMessage(std::move(message));
}

void DefaultGatewayHandler::Handle(const MessageHeader& header,
                                   const ChildDeviceJoinedPayload& payload, UnsentData& unsent) {
  // Declared first: the constructor fills `unsent` before any other work, and the destructor
  // finishes the handler on each way out, early returns and exceptions included.
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  // One clock read serves both the pushed message and the debug line, so the number in the log
  // matches the message's timestamp.
  const long long now = CurrentUnixTime();
  // If Join throws, the counters, the database and the queue stay untouched.
  children().Join(payload);
  MarkHeard(health_counters().children[payload.child_number], ChildCounters::kOnline);
  const char* node_type = ConvertNodeTypeToCString(payload.node_type);
  // Repeater number 0 means that the child is reached without a repeater.
  if (payload.repeater_child_number == 0) {
    WriteLog(LogLevel::kNotice,
             "[PARENT] A child device joined. Node ID: %02u, Serial: %s, Child no.: %02u, "
             "Node type: %s",
             static_cast<unsigned int>(payload.node_id), payload.serial_number.c_str(),
             static_cast<unsigned int>(payload.child_number), node_type);
  } else {
    WriteLog(LogLevel::kNotice,
             "[PARENT] A child device joined. Node ID: %02u, Serial: %s, Child no.: %02u, "
             "Node type: %s, Via Repeater %02u",
             static_cast<unsigned int>(payload.node_id), payload.serial_number.c_str(),
             static_cast<unsigned int>(payload.child_number), node_type,
             static_cast<unsigned int>(payload.repeater_child_number));
  }
  // Written before the push: if the database write throws, no detection message goes out.
  database().SetChildDevice(payload, true);
  PushChildDetectionMessage(JoinedNode(payload), now, true);
  WriteLog(LogLevel::kDebug, "Push child onlined event message(%lld) to queue", now);
}

void DefaultGatewayHandler::Handle(const MessageHeader& header,
                                   const ChildDeviceOfflinedPayload& payload, UnsentData& unsent) {
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  const long long now = CurrentUnixTime();
  ChildNode node;
  // The payload gives the node ID and the set supplies the rest. An unknown ID returns below,
  // before an unresolved child number could index the counters or reach the queue.
  if (!children().Resolve(payload.node_id, node.serial_number, node.child_number, node.node_type,
                          node.repeater_child_number)) {
    WriteLog(LogLevel::kWarning, "unknown child device: %u",
             static_cast<unsigned int>(payload.node_id));
    return;
  }
  // The notice itself counts as hearing from the child, so last_heard moves forward even as the
  // flag goes to offline.
  MarkHeard(health_counters().children[node.child_number], ChildCounters::kOffline);
  WriteLog(LogLevel::kNotice, "[PARENT] The child device is going to offline. Child no.: %02u",
           static_cast<unsigned int>(node.child_number));
  PushChildDetectionMessage(node, now, false);
  WriteLog(LogLevel::kDebug, "Push child offlined event message(%lld) to queue", now);
}

void DefaultGatewayHandler::Handle(const MessageHeader& header,
                                   const ChildDeviceErrorPayload& payload, UnsentData& unsent) {
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  WriteChildReportLine(LogLevel::kErr, ResolveNode(payload.node_id), payload.unix_time,
                       payload.main_code, payload.subcode);
}

void DefaultGatewayHandler::Handle(const MessageHeader& header,
                                   const ChildDeviceLoggingRequestPayload& payload,
                                   UnsentData& unsent) {
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  // The level comes from the payload here, while an error report is fixed at kErr.
  WriteChildReportLine(ConvertValueToLogLevel(payload.log_level), ResolveNode(payload.node_id),
                       payload.unix_time, payload.main_code, payload.subcode);
}

void DefaultGatewayHandler::Handle(const MessageHeader& header,
                                   const ChildDeviceStatePayload& payload, UnsentData& unsent) {
  Frame frame(*this, unsent);
  if (verbose()) WriteVerboseLine(header, payload);
  // Any nonzero value counts as online. Just the flag is stored; last_heard keeps its value,
  // unlike in MarkHeard.
  health_counters().children[payload.child_number].online.store(
      payload.online != 0 ? ChildCounters::kOnline : ChildCounters::kOffline,
      std::memory_order_relaxed);
  WriteChildDeviceStateLine(header, payload);
}

// The frame opens and closes within this call, so `unsent` is filled and the handler finished when
// it returns. The matching Handle works on the data without a frame and takes no UnsentData.
void DefaultGatewayHandler::Prepare(const MessageHeader&, const SensorDataPayload&,
                                    UnsentData& unsent) {
  Frame frame(*this, unsent);
}

void DefaultGatewayHandler::Handle(const MessageHeader& header, const SensorDataPayload& payload) {
  if (verbose()) WriteVerboseLine(header, payload);
  // The parent device sends a part again when it missed the Ack.
  if (header.sequence_number == last_sensor_data_sequence_) {
    WriteLog(LogLevel::kInfo, "already handled");
    return;
  }
  // Stored before the work, so a part whose conversion throws is skipped when it comes again under
  // the same number. Just the latest number is kept: of 7, 7, 8 the second 7 is dropped.
  last_sensor_data_sequence_ = header.sequence_number;
  AccumulateSensorData(payload);
}

// Collects the parts of a reading per node ID, in separate maps for online and offline data, so
// that the two can interleave without mixing. A part with the first flag empties the list and adds
// its records, a middle part adds more, and the part with the last flag pushes one message. A part
// with both flags does all of this in one call.
void DefaultGatewayHandler::AccumulateSensorData(const SensorDataPayload& payload) {
  const bool offline = (payload.flags & kSensorDataOffline) != 0;
  Accumulator& accumulator = offline ? offline_accumulator_ : online_accumulator_;
  const unsigned int node_id = payload.node_id;
  auto found = accumulator.find(payload.node_id);
  if (found != accumulator.end()) {
    WriteLog(LogLevel::kDebug, "Received sensor data(%u)", node_id);
  } else {
    WriteLog(LogLevel::kDebug, "Received first sensor data(%u)", node_id);
    found = accumulator.emplace(payload.node_id, SensorDataList()).first;
  }
  SensorDataList& records = found->second;
  // Drops what an unfinished reading left behind; otherwise its records would go out with the new
  // one.
  if ((payload.flags & kSensorDataFirstPart) != 0) records.clear();
  ChildNode node;
  if (!ConvertCounted(payload, node, records)) {
    WriteLog(LogLevel::kWarning, "unknown child device: %u", node_id);
    return;
  }
  if ((payload.flags & kSensorDataLastPart) == 0) return;
  // Heard of once per reading, when its last part came: one clock read per
  // reading, however many parts it took.
  ChildCounters& child = health_counters().children[node.child_number];
  // Offline data does not show that the child is online now, so the flag keeps its value and only
  // the time is stamped.
  if (offline) {
    gateway_protocol::StampNow(child.last_heard);
  } else {
    MarkHeard(child, ChildCounters::kOnline);
  }
  // The timestamp is the one carried by the last part, not the time of arrival.
  std::shared_ptr<SensorDataMessage> message = NewMessage(node, payload.unix_time);
  message->set_feature(offline ? tessaro_sensor_grpc_service::SENSOR_DATA_FEATURE_LOGGER_DATA
                               : tessaro_sensor_grpc_service::SENSOR_DATA_FEATURE_NONE);
  AppendSensorDataToMessage(records, *message);
  // Must precede the push, which moves `message` away and lets the consumer take it at once.
  CountReading(*message, offline, child);
  PushSensorDataMessage(std::move(message));
  WriteLog(LogLevel::kDebug, "Push %s sensor data message(%lld) to queue",
           offline ? "offline" : "online", payload.unix_time);
  // The map entry stays for the next reading; only its records go, so that they cannot be pushed
  // twice.
  records.clear();
}

// Wraps Convert to count its two ways of failing: a protocol error is counted and passed on
// unchanged, an unknown child is counted and returned as false.
bool DefaultGatewayHandler::ConvertCounted(const SensorDataPayload& payload, ChildNode& node,
                                           SensorDataList& records) {
  HandlerCounters& counters = health_counters().handler;
  // Needs no initial value: the catch block rethrows, so the code after it runs only once Convert
  // has returned.
  bool known;
  try {
    known = children().Convert(payload, node.serial_number, node.child_number, node.node_type,
                               node.repeater_child_number, records);
  } catch (const Error&) {
    Count(counters.failed_conversions);
    throw;
  }
  if (!known) Count(counters.unknown_child_data);
  return known;
}

// An offline reading counts in the total as well as in the uploads: with 3 events it adds 1 to
// each readings counter, 1 to offline_uploads and 3 to events.
void DefaultGatewayHandler::CountReading(const SensorDataMessage& message, bool offline,
                                         ChildCounters& child) {
  HandlerCounters& counters = health_counters().handler;
  Count(counters.readings);
  Count(child.readings);
  if (offline) Count(counters.offline_uploads);
  if (message.events_size() > 0) {
    counters.events.fetch_add(static_cast<std::uint64_t>(message.events_size()),
                              std::memory_order_relaxed);
  }
  // A reading without an RSSI leaves the last known value in place, and the battery voltage below
  // follows the same rule.
  if (message.rssi() != kNoRssi) child.last_rssi.store(message.rssi(), std::memory_order_relaxed);
  if (!std::isnan(message.battery_voltage())) {
    child.last_battery_voltage.store(message.battery_voltage(), std::memory_order_relaxed);
  }
}

}  // namespace tessaro_sensor_agent
