/*
 * Translates message types with two switches: one gives the text for log lines, the other the
 * reply type that Conversation::OnLine accepts for the outstanding request.
 */
#include "parent_device_sim/message_names.h"

namespace tessaro_sensor_agent::parent_device_sim {

using gateway_protocol::MessageType;

// Returns string literals, so the caller frees nothing and may keep the pointer. The switch has no
// default, which lets a compiler warn when an enumerator is added without a name.
const char* MessageTypeName(MessageType type) {
  switch (type) {
    case MessageType::kAck:
      return "Ack";
    case MessageType::kNack:
      return "Nack";
    case MessageType::kInterrupt:
      return "Interrupt";
    case MessageType::kShutdown:
      return "Shutdown";
    case MessageType::kParentDeviceInfo:
      return "ParentDeviceInfo";
    case MessageType::kParentDeviceLoggingRequest:
      return "ParentDeviceLoggingRequest";
    case MessageType::kTimeInfoRequest:
      return "TimeInfoRequest";
    case MessageType::kTimeInfoReply:
      return "TimeInfoReply";
    case MessageType::kChildNumberListRequest:
      return "ChildNumberListRequest";
    case MessageType::kChildNumberListReply:
      return "ChildNumberListReply";
    case MessageType::kChildDeviceConfigRequest:
      return "ChildDeviceConfigRequest";
    case MessageType::kChildDeviceConfigReply:
      return "ChildDeviceConfigReply";
    case MessageType::kParentDeviceAcceptedChildDeviceConfig:
      return "ParentDeviceAcceptedChildDeviceConfig";
    case MessageType::kChildDeviceAcceptedConfig:
      return "ChildDeviceAcceptedConfig";
    case MessageType::kChildDeviceJoined:
      return "ChildDeviceJoined";
    case MessageType::kChildDeviceOfflined:
      return "ChildDeviceOfflined";
    case MessageType::kChildDeviceError:
      return "ChildDeviceError";
    case MessageType::kChildDeviceLoggingRequest:
      return "ChildDeviceLoggingRequest";
    case MessageType::kChildDeviceState:
      return "ChildDeviceState";
    case MessageType::kSensorData:
      return "SensorData";
  }
  // A value that matches no case ends up here, so the "%s" in the log calls gets a string and not
  // null.
  return "unknown";
}

MessageType ExpectedReplyType(MessageType request) {
  switch (request) {
    case MessageType::kTimeInfoRequest:
      return MessageType::kTimeInfoReply;
    case MessageType::kChildNumberListRequest:
      return MessageType::kChildNumberListReply;
    case MessageType::kChildDeviceConfigRequest:
      return MessageType::kChildDeviceConfigReply;
    // A new request type with a reply of its own needs a case above. Otherwise OnLine ignores that
    // reply as unexpected, and the request is resent until it is given up.
    default:
      return MessageType::kAck;
  }
}

}  // namespace tessaro_sensor_agent::parent_device_sim
