/*
 * Turns a short value or an unknown event into an Error that carries the caller's text.
 */
#include "device_gateway/devices/register_value.h"

#include <string>

#include "device_gateway/gateway_protocol/error.h"

namespace tessaro_sensor_agent::gateway_protocol {

void RequireValueSize(const SensorRegister& reg, unsigned int bytes, const char* text) {
  // An odd last character does not count: three characters are one byte.
  if (ValueSize(reg) < bytes) {
    throw Error(text);
  }
}

void ThrowUnsupportedEvent(const char* prefix, unsigned char event) {
  throw Error(prefix + std::to_string(static_cast<unsigned int>(event)));
}

}  // namespace tessaro_sensor_agent::gateway_protocol
