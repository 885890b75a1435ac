#include "database_service/register_text_check.h"

#include <list>

#include "database_service/service_error.h"

#if __has_include("device_gateway/gateway_protocol/sensor_register.h")
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/sensor_register.h"
#define TESSARO_HAVE_REGISTER_CODEC 1
#endif

namespace tessaro_sensor_agent {
namespace {

#ifdef TESSARO_HAVE_REGISTER_CODEC
// Decodes one register list from the start of `text`; returns the position
// behind it or throws the codec's error text.
unsigned int DecodeRegisterList(const std::string& text) {
  std::list<gateway_protocol::SensorRegister> registers;
  unsigned int pos = 0;
  try {
    gateway_protocol::ReadData(text, pos, registers);
  } catch (const gateway_protocol::Error& e) {
    throw std::runtime_error(std::string(e.what()) + " at position " + std::to_string(pos));
  }
  return pos;
}
#else
// Stand-in until the protocol codec is in the tree: the same layout, read
// byte by byte (count, then id, event, length and value per register).
unsigned int DecodeRegisterList(const std::string& text) {
  unsigned int pos = 0;
  auto byte = [&]() -> unsigned {
    if (text.size() < pos + 2) throw std::runtime_error("invalid message");
    unsigned value = 0;
    for (int i = 0; i < 2; ++i) {
      const char c = text[pos++];
      const int nibble = (c >= '0' && c <= '9')   ? c - '0'
                         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                  : -1;
      if (nibble < 0) throw std::runtime_error(std::string("not hex character: '") + c + "'");
      value = value * 16 + static_cast<unsigned>(nibble);
    }
    return value;
  };
  for (unsigned count = byte(); count > 0; --count) {
    byte(), byte(), byte();
    for (unsigned length = byte() & 0x7F; length > 0; --length) byte();
  }
  return pos;
}
#endif

}  // namespace

void CheckRegisterListText(const char* field, const std::string& text) {
  if (text.empty()) return;
  unsigned int end = 0;
  try {
    end = DecodeRegisterList(text);
  } catch (const std::runtime_error& e) {
    throw InvalidMessage(std::string(field) + " is not a register list: " + e.what());
  }
  // The agent ignores what follows the list; a stored text with more is a
  // mistake of its writer, so refuse it rather than keep it silently.
  if (end != text.size()) {
    throw InvalidMessage(std::string(field) + " is not a register list: " +
                         std::to_string(text.size() - end) +
                         " characters follow the list at position " + std::to_string(end));
  }
}

}  // namespace tessaro_sensor_agent
