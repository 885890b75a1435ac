// The error paths of the digit conversions, kept out of line so that the
// inline fast paths stay small.
#include "device_gateway/gateway_protocol/hex_digit.h"

#include <string>

#include "device_gateway/gateway_protocol/error.h"

namespace tessaro_sensor_agent::gateway_protocol::hex_digit_internal {

void ThrowNotHexCharacter(char c) {
  std::string text = "not hex character: '";
  text += c;
  text += '\'';
  throw Error(text);
}

void ThrowNotNibble(unsigned char value) {
  throw Error("not nibble: " + std::to_string(static_cast<unsigned int>(value)));
}

}  // namespace tessaro_sensor_agent::gateway_protocol::hex_digit_internal
