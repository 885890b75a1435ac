// The settings of tessaro-mqtt-bridge: every option with its default, taken
// from the command line and from a TOML file named by --config-file-path
// with the same keys (the command line wins). Main thread only.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "common.pb.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/service_directory.h"

namespace tessaro_sensor_agent::mqtt_bridge {

struct BridgeOption {
  std::string program_name;
  std::string service_directory_path = DefaultServiceDirectory();
  // The sink's name and the message features it takes from the agent.
  std::string name = "mqtt-bridge";
  std::vector<tessaro_sensor_grpc_service::SensorDataFeature> features = {
      tessaro_sensor_grpc_service::SENSOR_DATA_FEATURE_LOGGER_DATA,
      tessaro_sensor_grpc_service::SENSOR_DATA_FEATURE_CHILD_DETECTION};
  // Empty: asked from the database service.
  std::string platform_serial_number;

  std::string broker_host = "localhost";
  int broker_port = 1883;
  std::string topic_prefix = "tessaro";
  // Home Assistant's discovery prefix; empty: no discovery.
  std::string home_assistant_prefix;
  // Take configuration commands on "<root><child serial>/config/set" and
  // ".../correction/set", and with discovery removals on ".../remove";
  // needs credentials for the broker.
  bool accept_commands = false;
  // Empty: "tessaro-<platform serial number>".
  std::string client_id;
  int qos = 1;
  int keepalive_seconds = 60;
  std::size_t buffer_size = 10000;
  // The spool of messages not yet published: its directory and its size
  // limit in MiB (0: memory only).
  std::string state_directory_path = "/var/lib/tessaro-mqtt-bridge";
  std::uint64_t spool_size_megabytes = 256;
  int spool_commit_interval_milliseconds = 0;
  // Empty: no metrics file.
  std::string metrics_file_path;
  // TLS is on when a CA file or a CA directory (hashed, as /etc/ssl/certs)
  // is named.
  std::string cafile;
  std::string capath;
  std::string certfile;
  std::string keyfile;
  std::string username;
  // The password is read from this file at start and kept nowhere else.
  // Without --password-file: systemd's credential "mqtt-password", when the
  // unit handed over one that is not empty.
  std::string password_file;
  bool password_from_credential = false;

  std::string config_file_path;
  std::string pid_file_path;
  std::string log_file_path;
  LogLevel log_level = LogLevel::kErr;
  bool no_daemon = false;
  bool use_syslog = false;

  // Fills the options from the command line, the configuration file and
  // the password credential in $CREDENTIALS_DIRECTORY.
  // Throws ExitRequest after --help, --usage or --version (printed),
  // CommandLineError when argp refused the command line (printed), and
  // ConfigFileError for a configuration file that cannot be read or holds a
  // bad key or value.
  static BridgeOption Parse(int argc, char** argv);
};

struct ExitRequest {};
struct CommandLineError {};
class ConfigFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The option's value given as text (a flag as "true" or "false"), checked
// and stored. Throws std::invalid_argument saying what is wrong with it, and
// std::out_of_range for a key that is no option. Keys are the long option
// names without the dashes: "broker-port".
void ApplyOption(BridgeOption& option, const std::string& key, const std::string& value);

// Checks what only the whole set can show (a key file without its
// certificate, a password file without a user name); throws
// std::invalid_argument.
void CheckOptionSet(const BridgeOption& option);

}  // namespace tessaro_sensor_agent::mqtt_bridge
