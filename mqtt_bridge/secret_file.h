// Reads the broker password from its file, named by --password-file or
// handed over by systemd as a credential. The text is kept only in the
// broker settings: it never goes into a log line, an error or the help.
// Main thread only.
#pragma once

#include <string>

namespace tessaro_sensor_agent::mqtt_bridge {

// The first line of the file at `path`, without its line end. Throws
// std::runtime_error naming the path (and never the content) when it
// cannot be read, or when others may read or write it (with its mode).
std::string ReadPasswordFile(const std::string& path);

// The name of the broker password among systemd's credentials
// (LoadCredential=mqtt-password:...).
inline constexpr char kPasswordCredential[] = "mqtt-password";

// "<credentials_directory>/mqtt-password" when `credentials_directory`
// (systemd's $CREDENTIALS_DIRECTORY, null when not set) holds that
// credential and its first line is not empty; "" otherwise: no credential,
// or the unit's empty fallback, means no password. A credential that
// exists but cannot be read is named all the same, so that reading it at
// start says why.
std::string PasswordCredentialPath(const char* credentials_directory);

}  // namespace tessaro_sensor_agent::mqtt_bridge
