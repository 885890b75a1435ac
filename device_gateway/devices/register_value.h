// Helpers of the sensor proxies for reading register values: the length
// checks that come before any field is read, and the errors with the fixed
// texts that the conversions throw. Stateless; any thread may call them.
#pragma once

#include <vector>

#include "device_gateway/gateway_protocol/field_codec.h"
#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent::gateway_protocol {

// The length error of most chips.
inline constexpr const char* kValueTooShort = "sensor register's value is too short";

// Number of whole bytes in the register's value (two characters each).
inline unsigned int ValueSize(const SensorRegister& reg) {
  return static_cast<unsigned int>(reg.value.size() / 2);
}

// Reads one integer field of a register value (the width follows `Value`),
// advancing `pos`; throws the field reader's Error.
template <typename Value>
Value ReadField(const std::vector<char>& value, unsigned int& pos) {
  Value field;
  ReadData(value, pos, field);
  return field;
}

// Reads and drops `count` u8 fields whose meaning this agent does not use;
// their digits are still checked.
inline void SkipBytes(const std::vector<char>& value, unsigned int& pos, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) {
    ReadField<unsigned char>(value, pos);
  }
}

// Throws Error(`text`) unless the value holds at least `bytes` bytes.
void RequireValueSize(const SensorRegister& reg, unsigned int bytes, const char* text);

// Throws Error(`prefix` followed by the event in unsigned decimal).
[[noreturn]] void ThrowUnsupportedEvent(const char* prefix, unsigned char event);

}  // namespace tessaro_sensor_agent::gateway_protocol
