// Checks a stored register-configuration text: the serial protocol's
// hexadecimal encoding of one register list, decoded with the protocol's own
// codec. Any thread.
#pragma once

#include <string>

namespace tessaro_sensor_agent {

// Returns normally for an empty text (no registers configured) and for a text
// that is exactly one register list; otherwise throws ServiceError
// STATUS_CODE_INVALID_MESSAGE with a reason that names `field`.
void CheckRegisterListText(const char* field, const std::string& text);

}  // namespace tessaro_sensor_agent
