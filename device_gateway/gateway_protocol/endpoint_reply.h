// The agent's replies to the parent device: the reply header repeats the
// request's sequence number and carries the handler's UnsentData, the
// payload follows, and IOPort::WriteLineCrc frames the text. Used by the
// endpoint on the gateway thread.
#pragma once

#include <string>

#include "device_gateway/gateway_protocol/io_port.h"
#include "device_gateway/gateway_protocol/message_header.h"

namespace tessaro_sensor_agent::gateway_protocol {

// The encoded reply header, in a string with room for the longest reply.
std::string StartReply(unsigned char sequence_number, const UnsentData& unsent, MessageType type);

// Sends a reply without payload (Ack) or with one. An Error from encoding
// the payload or from the port means nothing was sent.
void SendReply(IOPort& port, unsigned char sequence_number, const UnsentData& unsent,
               MessageType type);
template <typename Payload>
void SendReply(IOPort& port, unsigned char sequence_number, const UnsentData& unsent,
               MessageType type, const Payload& payload) {
  std::string text = StartReply(sequence_number, unsent, type);
  WriteData(text, payload);
  port.WriteLineCrc(text);
}

// A Nack never announces a request of the agent: request and child number 0.
void SendNack(IOPort& port, unsigned char sequence_number, unsigned char reason);

}  // namespace tessaro_sensor_agent::gateway_protocol
