// The endpoint's dispatch table: one route per request type that the agent
// serves. A route decodes the payload, calls the handler, sends the reply and
// applies the recovery rules of its steps: a malformed payload and a handler
// Error are logged and cost only this request (no reply); an Error while
// encoding or writing the reply drops the reply silently. CancelRequest and
// every other exception leave the route. Gateway thread only.
#pragma once

#include <string>

#include "device_gateway/gateway_protocol/gateway_handler.h"
#include "device_gateway/gateway_protocol/io_port.h"
#include "device_gateway/gateway_protocol/message_header.h"
#include "device_gateway/gateway_protocol/sensor_data_payload.h"

namespace tessaro_sensor_agent::gateway_protocol {

// One request on its way through a route, with the endpoint state that
// routes may change.
struct Exchange {
  IOPort& port;
  GatewayHandler& handler;
  // The request line (message text without CRC) and its decoded header.
  const std::string& line;
  const MessageHeader& header;
  // Where the header ended: the payload starts here.
  unsigned int payload_pos;
  bool& initialization_sequence_ended;
  SensorDataPayload& sensor_data;
};

enum class AfterRequest {
  kContinue,
  kEndOfConversation,  // the parent device's Shutdown has been answered
};

using Route = AfterRequest (*)(Exchange& exchange);

// The route of `type`, or null for a type the agent does not serve.
Route FindRoute(MessageType type);

}  // namespace tessaro_sensor_agent::gateway_protocol
