/*
 * Finds the broker password's credential file and reads the password from a file's first line,
 * dropping a carriage return left by a CRLF line end.
 */
#include "mqtt_bridge/secret_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tessaro_sensor_agent::mqtt_bridge {

std::string ReadPasswordFile(const std::string& path) {
  struct stat status {};
  // Mode 0640 passes, 0644 is refused. A failing stat is not reported here: opening the file below
  // fails as well and gives the reason.
  if (stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    throw std::runtime_error("the password file '" + path + "' is open to other users (mode " +
                             mode + "): make it 0640 or 0600");
  }
  std::ifstream file(path);
  std::string line;
  // An empty file makes getline fail with end-of-file set; that is accepted and gives an empty
  // password.
  if (!file || (!std::getline(file, line) && !file.eof())) {
    throw std::runtime_error("cannot read the password file '" + path +
                             "': " + std::strerror(errno));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string PasswordCredentialPath(const char* credentials_directory) {
  if (credentials_directory == nullptr || *credentials_directory == '\0') return "";
  const std::string path = std::string(credentials_directory) + "/" + kPasswordCredential;
  if (access(path.c_str(), F_OK) != 0) return "";
  std::ifstream file(path);
  // Existing but unreadable: the path is returned so that ReadPasswordFile reports the error.
  if (!file) return path;
  std::string line;
  std::getline(file, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.empty() ? "" : path;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
