// The payloads of the replies that the agent sends to the parent device:
// Nack, TimeInfoReply, ChildNumberListReply and ChildDeviceConfigReply, with
// their encoders and (for tests and a simulated parent device) decoders.
// Plain records; the gateway thread builds and encodes them.
//
// Every ReadData decodes the fields in wire order from `pos`, advancing it,
// and throws Error "invalid message" for a field that runs past the end or
// "not hex character: '<c>'"; the record is then partly filled and must not
// be used. Every WriteData appends the fields in wire order.
#pragma once

#include <list>
#include <string>

#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent::gateway_protocol {

// Values of NackPayload::reason.
inline constexpr unsigned char kNackReasonCrcError = 0x01;
inline constexpr unsigned char kNackReasonUnsupportedProtocolVersion = 0x20;

struct NackPayload {
  unsigned char reason = 0;
};

struct TimeInfoReplyPayload {
  long long unix_time = 0;  // the agent's time, seconds since 1970
};

// Child numbers 1 to 64 as a set: bit n - 1 stands for child number n.
struct ChildNumberListReplyPayload {
  // Set by the decoder from the line; the encoder counts the set bits instead.
  unsigned char count = 0;
  unsigned long long child_numbers = 0;
};

struct ChildDeviceConfigReplyPayload {
  unsigned char child_number = 0;
  unsigned int config_id = 0;
  std::list<SensorRegister> registers;
};

void ReadData(const std::string& text, unsigned int& pos, NackPayload& payload);
void WriteData(std::string& text, const NackPayload& payload);

void ReadData(const std::string& text, unsigned int& pos, TimeInfoReplyPayload& payload);
void WriteData(std::string& text, const TimeInfoReplyPayload& payload);

// The decoder also throws Error "invalid child number: <n>" for a child
// number outside 1 to 64, which the set cannot hold.
void ReadData(const std::string& text, unsigned int& pos, ChildNumberListReplyPayload& payload);
// Writes the number of set bits, then the child number of every set bit in
// ascending order.
void WriteData(std::string& text, const ChildNumberListReplyPayload& payload);

// The encoder throws the register list's Error texts (sensor_register.h) and
// then leaves `text` as it was.
void ReadData(const std::string& text, unsigned int& pos, ChildDeviceConfigReplyPayload& payload);
void WriteData(std::string& text, const ChildDeviceConfigReplyPayload& payload);

}  // namespace tessaro_sensor_agent::gateway_protocol
