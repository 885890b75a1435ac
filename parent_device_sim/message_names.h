// Names of the protocol's message types for the simulator's log lines, and
// the reply type that the agent sends to each request of the parent device.
// Pure functions; any thread may call them.
#pragma once

#include "device_gateway/gateway_protocol/message_header.h"

namespace tessaro_sensor_agent::parent_device_sim {

// "ParentDeviceInfo", "SensorData" ...; "unknown" for a code without name.
const char* MessageTypeName(gateway_protocol::MessageType type);

// TimeInfoReply for TimeInfoRequest, ChildNumberListReply for
// ChildNumberListRequest, ChildDeviceConfigReply for
// ChildDeviceConfigRequest, Ack for every other request.
gateway_protocol::MessageType ExpectedReplyType(gateway_protocol::MessageType request);

}  // namespace tessaro_sensor_agent::parent_device_sim
