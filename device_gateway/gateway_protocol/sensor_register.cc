#include "device_gateway/gateway_protocol/sensor_register.h"

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// Characters of one register on the line besides its value: id, event,
// length.
constexpr std::size_t kRegisterHeaderLength = 8;

// Checks every limit of the encoder and returns the length of the encoded
// list, so that the encoder can reserve it and never leaves half a list.
std::size_t CheckedEncodedLength(const std::list<SensorRegister>& registers) {
  if (registers.size() > kMaxSensorRegisters) {
    throw Error("sensor registers are too many");
  }
  std::size_t length = 2;
  for (const SensorRegister& reg : registers) {
    if (reg.value.size() > kMaxSensorRegisterValueLength) {
      throw Error("sensor register's value is too big");
    }
    // An odd character would shift every following field on the line.
    if (reg.value.size() % 2 != 0) {
      throw Error("sensor register's value has an odd length");
    }
    length += kRegisterHeaderLength + reg.value.size();
  }
  return length;
}

void ReadRegister(const std::string& text, unsigned int& pos, SensorRegister& reg) {
  ReadData(text, pos, reg.id);
  ReadData(text, pos, reg.event_id);
  const unsigned char length = ReadUint8(text, pos);
  // The length byte's top bit is not part of the length.
  ReadData(text, pos, 2U * (length & 0x7FU), reg.value);
}

}  // namespace

bool operator==(const SensorRegister& a, const SensorRegister& b) {
  return a.id == b.id && a.event_id == b.event_id && a.value == b.value;
}

void ReadData(const std::string& text, unsigned int& pos, std::list<SensorRegister>& registers) {
  auto next = registers.begin();
  try {
    const unsigned char count = ReadUint8(text, pos);
    for (unsigned int i = 0; i < count; ++i) {
      if (next == registers.end()) {
        next = registers.emplace(registers.end());
      }
      ReadRegister(text, pos, *next);
      ++next;
    }
  } catch (...) {
    registers.erase(next, registers.end());
    throw;
  }
  registers.erase(next, registers.end());
}

void WriteData(std::string& text, const std::list<SensorRegister>& registers) {
  text.reserve(text.size() + CheckedEncodedLength(registers));
  WriteUint8(text, static_cast<unsigned char>(registers.size()));
  for (const SensorRegister& reg : registers) {
    WriteUint16(text, reg.id);
    WriteUint8(text, reg.event_id);
    WriteUint8(text, static_cast<unsigned char>((reg.value.size() / 2) & 0x7F));
    WriteData(text, reg.value);
  }
}

}  // namespace tessaro_sensor_agent::gateway_protocol
