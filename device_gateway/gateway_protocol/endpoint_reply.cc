#include "device_gateway/gateway_protocol/endpoint_reply.h"

#include "device_gateway/gateway_protocol/agent_payloads.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// The longest reply text: a configuration reply with a long register list.
// Reserving it once keeps building a reply to one allocation.
constexpr std::size_t kReplyCapacity = 506;

}  // namespace

std::string StartReply(unsigned char sequence_number, const UnsentData& unsent, MessageType type) {
  MessageHeader header;
  header.sequence_number = sequence_number;
  header.request = unsent.request;
  header.child_number = unsent.child_number;
  header.message_type = type;
  std::string text;
  text.reserve(kReplyCapacity);
  WriteData(text, header);
  return text;
}

void SendReply(IOPort& port, unsigned char sequence_number, const UnsentData& unsent,
               MessageType type) {
  port.WriteLineCrc(StartReply(sequence_number, unsent, type));
}

void SendNack(IOPort& port, unsigned char sequence_number, unsigned char reason) {
  NackPayload nack;
  nack.reason = reason;
  SendReply(port, sequence_number, UnsentData(), MessageType::kNack, nack);
  Count(port.counters().nacks_sent);
}

}  // namespace tessaro_sensor_agent::gateway_protocol
