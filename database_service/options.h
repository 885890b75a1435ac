// The command line of tessaro-database-service: every option with its
// default, parsed with argp in the agent's style (long options only).
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "companion/log_level_name.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/service_directory.h"

namespace tessaro_sensor_agent {

struct DatabaseServiceOption {
  std::string program_name;
  std::string pid_file_path;
  std::string log_file_path;
  std::string service_directory_path = DefaultServiceDirectory();
  std::string database_file_path = "/var/lib/tessaro-sensor/database.sqlite3";
  LogLevel log_level = LogLevel::kErr;
  bool no_daemon = false;
  bool use_syslog = false;
  // Retention of the stored sensor data.
  std::int64_t sensor_data_max_age_seconds = 30LL * 24 * 3600;
  std::int64_t sensor_data_max_messages = 50000;
  // What the clients' own tables and indexes may take together (16 MiB).
  std::int64_t client_data_max_bytes = 16LL * 1024 * 1024;
  // A damaged database file is moved aside and a new one begins, instead of
  // a refused start.
  bool replace_damaged_database = false;

  // Fills the options from the command line. Throws ExitRequest after
  // --help, --usage or --version (the text has been printed) and
  // std::system_error when argp refused the command line (it printed why).
  static DatabaseServiceOption Parse(int argc, char** argv);
};

// Thrown by Parse after an information request; the process ends with 0.
struct ExitRequest {};

}  // namespace tessaro_sensor_agent
