// SensorRegister, one register of a child device's sensor chip, and the
// register list codec. Measured values (SensorData) and configurations
// (ChildDeviceConfigReply, and the stored register-configuration text) travel
// as register lists. The gateway thread and the configuration code use it;
// plain functions without state.
//
// A register list on the line: count (u8), then per register id (u16),
// event_id (u8), length (u8, low 7 bits used) and 2 * length characters of
// value, copied undecoded.
#pragma once

#include <list>
#include <string>
#include <vector>

namespace tessaro_sensor_agent::gateway_protocol {

// Largest number of registers in one list.
inline constexpr unsigned int kMaxSensorRegisters = 255;
// Largest value text of one register: 127 bytes, two characters each.
inline constexpr unsigned int kMaxSensorRegisterValueLength = 255;

struct SensorRegister {
  // Bits 0 to 11: the SensorId; bit 15 in configuration registers: periodic
  // measurement enabled; bits 12 to 15 are read by some chips' conversions.
  unsigned short id = 0;
  // 0: measured values; otherwise a chip event.
  unsigned char event_id = 0;
  // The value bytes as hexadecimal text, two characters per byte.
  std::vector<char> value;
};

bool operator==(const SensorRegister& a, const SensorRegister& b);
inline bool operator!=(const SensorRegister& a, const SensorRegister& b) { return !(a == b); }

// Decodes a register list from `pos`, advancing it, into `registers` (its
// former contents are replaced; list nodes and value buffers are reused).
// Throws Error "invalid message" or "not hex character: '<c>'"; the list then
// holds the registers decoded before the failing one.
void ReadData(const std::string& text, unsigned int& pos, std::list<SensorRegister>& registers);

// Appends the register list. Throws Error "sensor registers are too many"
// for more than 255 registers, "sensor register's value is too big" for a
// value of more than 255 characters and "sensor register's value has an odd
// length" for a value that is not whole bytes; all limits are checked before
// anything is appended, so on error `text` is unchanged.
void WriteData(std::string& text, const std::list<SensorRegister>& registers);

}  // namespace tessaro_sensor_agent::gateway_protocol
