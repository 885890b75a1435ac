#include "mqtt_bridge/secret_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tessaro_sensor_agent::mqtt_bridge {

std::string ReadPasswordFile(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || (!std::getline(file, line) && !file.eof())) {
    throw std::runtime_error("cannot read the password file '" + path +
                             "': " + std::strerror(errno));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
