#include "database_service/register_text_check.h"

#include <list>

#include "database_service/service_error.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent {

void CheckRegisterListText(const char* field, const std::string& text) {
  if (text.empty()) return;
  std::list<gateway_protocol::SensorRegister> registers;
  unsigned int pos = 0;
  try {
    gateway_protocol::ReadData(text, pos, registers);
  } catch (const gateway_protocol::Error& e) {
    throw InvalidMessage(std::string(field) + " is not a register list: " + e.what() +
                         " at position " + std::to_string(pos));
  }
  // The agent ignores what follows the list; a stored text with more is a
  // mistake of its writer, so refuse it rather than keep it silently.
  if (pos != text.size()) {
    throw InvalidMessage(std::string(field) +
                         " is not a register list: " + std::to_string(text.size() - pos) +
                         " characters follow the list at position " + std::to_string(pos));
  }
}

}  // namespace tessaro_sensor_agent
