/*
 * Encodes and decodes reply payloads by passing each field to the ReadData or WriteData overload
 * for its type. Reader and writer of a payload must keep the same field order, since the text
 * carries no field names. The only state is the caller's text and position.
 */
#include "device_gateway/gateway_protocol/agent_payloads.h"

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// Equals the bit count of the set; a larger number would make the shift below undefined.
constexpr unsigned int kMaxChildNumber = 64;

}  // namespace

void ReadData(const std::string& text, unsigned int& pos, NackPayload& payload) {
  ReadData(text, pos, payload.reason);
}

void WriteData(std::string& text, const NackPayload& payload) { WriteData(text, payload.reason); }

void ReadData(const std::string& text, unsigned int& pos, TimeInfoReplyPayload& payload) {
  ReadData(text, pos, payload.unix_time);
}

void WriteData(std::string& text, const TimeInfoReplyPayload& payload) {
  WriteData(text, payload.unix_time);
}

void ReadData(const std::string& text, unsigned int& pos, ChildNumberListReplyPayload& payload) {
  // The loop only adds bits, so bits left in a reused payload would survive without this.
  payload.child_numbers = 0;
  ReadData(text, pos, payload.count);
  for (unsigned int i = 0; i < payload.count; ++i) {
    const unsigned char child_number = ReadUint8(text, pos);
    // Child number 0 or above 64 has no bit in the set.
    if (child_number == 0 || child_number > kMaxChildNumber) {
      throw Error("invalid child number: " + std::to_string(child_number));
    }
    // Number 1 sets bit 0 and number 64 sets bit 63. A duplicate sets the same bit again, so count
    // can exceed the number of set bits.
    payload.child_numbers |= 1ULL << (child_number - 1);
  }
}

void WriteData(std::string& text, const ChildNumberListReplyPayload& payload) {
  // Bits 0 and 2 give a count of 2, then numbers 1 and 3: "020103".
  WriteUint8(text, static_cast<unsigned char>(__builtin_popcountll(payload.child_numbers)));
  for (unsigned int bit = 0; bit < kMaxChildNumber; ++bit) {
    if ((payload.child_numbers >> bit) & 1ULL) {
      WriteUint8(text, static_cast<unsigned char>(bit + 1));
    }
  }
}

void ReadData(const std::string& text, unsigned int& pos, ChildDeviceConfigReplyPayload& payload) {
  ReadData(text, pos, payload.child_number);
  ReadData(text, pos, payload.config_id);
  ReadData(text, pos, payload.registers);
}

void WriteData(std::string& text, const ChildDeviceConfigReplyPayload& payload) {
  // The text may already hold earlier fields, so a failure cuts back to this length and not to
  // empty.
  const std::size_t start = text.size();
  WriteData(text, payload.child_number);
  WriteData(text, payload.config_id);
  try {
    WriteData(text, payload.registers);
  } catch (const Error&) {
    text.resize(start);  // no half reply for a caller to send by mistake
    throw;
  }
}

}  // namespace tessaro_sensor_agent::gateway_protocol
