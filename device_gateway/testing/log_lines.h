// Test helper: captures the agent's log for the life of the object and hands
// back each line as "LEVEL: message", so that tests can check the level and
// the exact text together.
#pragma once

#include <string>
#include <vector>

#include "device_gateway/platform/tests/log_capture.h"

namespace tessaro_sensor_agent {

class LogLines {
 public:
  explicit LogLines(LogLevel level = LogLevel::kDebug) : capture_(level) {}

  // Lines written since the last call, as "WARNING: text".
  std::vector<std::string> Take() {
    std::vector<std::string> result;
    for (const std::string& line : capture_.TakeLines()) {
      // "<time> LEVEL: name[pid]: text"; the time holds no ": ".
      const std::size_t level_end = line.find(": ");
      const std::size_t level_start = line.rfind(' ', level_end) + 1;
      const std::size_t text_start = line.find("]: ", level_end);
      if (level_end == std::string::npos || text_start == std::string::npos) {
        result.push_back(line);
        continue;
      }
      result.push_back(line.substr(level_start, level_end - level_start) + ": " +
                       line.substr(text_start + 3));
    }
    return result;
  }

 private:
  LogCapture capture_;
};

}  // namespace tessaro_sensor_agent
