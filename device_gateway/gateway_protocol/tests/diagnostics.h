// Test helper: the log lines captured so far as "LEVEL: message", with the
// source line number of "name(123): ..." diagnostics replaced by "#", so that
// tests compare the fixed texts exactly and still see that a number was
// there.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "device_gateway/platform/tests/log_capture.h"

namespace tessaro_sensor_agent::gateway_protocol {

// "crc-error(123): x" becomes "crc-error(#): x"; other texts stay as they are.
inline std::string MaskLineNumber(const std::string& message) {
  const std::size_t open = message.find('(');
  if (open == std::string::npos) return message;
  std::size_t end = open + 1;
  while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
  if (end == open + 1 || message[open + 1] == '0' || message.compare(end, 3, "): ") != 0) {
    return message;
  }
  return message.substr(0, open) + "(#" + message.substr(end);
}

inline std::vector<std::string> TakeDiagnostics(LogCapture& capture) {
  std::vector<std::string> result;
  // "Mar 04 12:00:07.5 ERR: agent-test[42]: text"
  for (const std::string& line : capture.TakeLines()) {
    std::size_t level = 0;
    for (int spaces = 0; spaces < 3 && level != std::string::npos; ++spaces) {
      level = line.find(' ', level == 0 ? 0 : level + 1);
    }
    const std::size_t level_end = level == std::string::npos ? level : line.find(": ", level);
    const std::size_t text = line.find("]: ", level_end == std::string::npos ? 0 : level_end);
    if (level_end == std::string::npos || text == std::string::npos) {
      result.push_back("unparsed: " + line);
      continue;
    }
    result.push_back(line.substr(level + 1, level_end - level - 1) + ": " +
                     MaskLineNumber(line.substr(text + 3)));
  }
  return result;
}

}  // namespace tessaro_sensor_agent::gateway_protocol
