#include "database_service/schema_migrations.h"

#include <stdexcept>
#include <string>

#include "database_service/sqlite_connection.h"

namespace tessaro_sensor_agent {
namespace {

// Version 1: every record group of the service and the stored sensor data.
// Lists (event configurations, corrections, values, events) are child tables
// keyed by their owner and their position, so that order survives and
// applications can query them with plain SQL; they have no rowid of their
// own, which halves their size.
const char kVersion1[] = R"SQL(
CREATE TABLE platform_device (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  serial_number TEXT NOT NULL
);
CREATE TABLE parent_device (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  serial_number TEXT NOT NULL,
  firmware_major INTEGER NOT NULL,
  firmware_minor INTEGER NOT NULL,
  pan_id INTEGER NOT NULL,
  channel_group_number INTEGER NOT NULL
);
CREATE TABLE child_device (
  serial_number TEXT PRIMARY KEY,
  child_number INTEGER NOT NULL UNIQUE,
  firmware_major INTEGER NOT NULL,
  firmware_minor INTEGER NOT NULL,
  online INTEGER NOT NULL,
  node_type INTEGER NOT NULL,
  repeater_child_number INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE child_device_config (
  child_number INTEGER PRIMARY KEY,
  interval_of_measurement INTEGER NOT NULL,
  tx_power_level INTEGER NOT NULL,
  sensor_register_config TEXT NOT NULL,
  disable_periodic_measurement INTEGER NOT NULL
);
CREATE TABLE child_device_config_event (
  child_number INTEGER NOT NULL
    REFERENCES child_device_config (child_number) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  event_config INTEGER NOT NULL,
  PRIMARY KEY (child_number, position)
) WITHOUT ROWID;
CREATE TABLE sensor_correction_device (
  serial_number TEXT PRIMARY KEY
);
CREATE TABLE sensor_correction (
  serial_number TEXT NOT NULL
    REFERENCES sensor_correction_device (serial_number) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  device_class INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  endpoint_address INTEGER NOT NULL,
  value_type INTEGER NOT NULL,
  value_case INTEGER NOT NULL,
  value,
  PRIMARY KEY (serial_number, position)
) WITHOUT ROWID;
CREATE TABLE current_child_device_config (
  serial_number TEXT PRIMARY KEY,
  state INTEGER NOT NULL,
  child_number INTEGER NOT NULL,
  interval_of_measurement INTEGER NOT NULL,
  tx_power_level INTEGER NOT NULL,
  sensor_register_config TEXT NOT NULL,
  disable_periodic_measurement INTEGER NOT NULL,
  final_sensor_register_config TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE current_child_device_config_event (
  serial_number TEXT NOT NULL
    REFERENCES current_child_device_config (serial_number) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  event_config INTEGER NOT NULL,
  PRIMARY KEY (serial_number, position)
) WITHOUT ROWID;
CREATE TABLE application_config (
  name TEXT PRIMARY KEY,
  config_json TEXT NOT NULL CHECK (json_valid(config_json))
);
CREATE TABLE sensor_data_message (
  id INTEGER PRIMARY KEY,
  received_at INTEGER NOT NULL,
  serial_number TEXT NOT NULL,
  child_number INTEGER NOT NULL,
  rssi INTEGER NOT NULL,
  timestamp INTEGER NOT NULL,
  feature INTEGER NOT NULL,
  battery_voltage REAL,
  node_type INTEGER NOT NULL,
  repeater_child_number INTEGER NOT NULL
);
CREATE INDEX sensor_data_message_by_timestamp ON sensor_data_message (timestamp);
CREATE INDEX sensor_data_message_by_serial_number
  ON sensor_data_message (serial_number, timestamp);
CREATE TABLE sensor_data_value (
  message_id INTEGER NOT NULL REFERENCES sensor_data_message (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  device_class INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  endpoint_address INTEGER NOT NULL,
  value_type INTEGER NOT NULL,
  value_case INTEGER NOT NULL,
  value,
  PRIMARY KEY (message_id, position)
) WITHOUT ROWID;
CREATE TABLE sensor_data_event (
  message_id INTEGER NOT NULL REFERENCES sensor_data_message (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  device_class INTEGER NOT NULL,
  product_id INTEGER NOT NULL,
  endpoint_address INTEGER NOT NULL,
  type INTEGER NOT NULL,
  value_type INTEGER NOT NULL,
  detected INTEGER,
  PRIMARY KEY (message_id, position)
) WITHOUT ROWID;
)SQL";

// Version 2: retention removes sensor data by the time the service received
// it, which only the table's order approximates.
const char kVersion2[] = R"SQL(
CREATE INDEX sensor_data_message_by_received_at ON sensor_data_message (received_at);
)SQL";

}  // namespace

// An entry's place in the list is its version, so a new script goes at the end. Changing or
// reordering earlier entries would not reach databases that have already run them, and their
// tables would then differ from those of a new database under the same number.
const std::vector<const char*>& SchemaMigrations() {
  static const std::vector<const char*> migrations = {kVersion1, kVersion2};
  return migrations;
}

// With the two entries above this is 2; a script added to the list raises it without a further
// change.
int LatestSchemaVersion() { return static_cast<int>(SchemaMigrations().size()); }

int SchemaVersion(SqliteConnection& connection) {
  Statement statement = connection.Prepare("PRAGMA user_version");
  statement.Step();
  return static_cast<int>(statement.ColumnInt64(0));
}

// Asking a scratch database keeps the names in step with the scripts: a table added by a later
// migration is covered without a second list to maintain. The scratch database is gone when the
// function returns.
std::set<std::string> ServiceSchemaNames() {
  SqliteConnection scratch(":memory:");
  Migrate(scratch);
  std::set<std::string> names;
  // Leaves out the indexes SQLite makes itself for TEXT primary keys and UNIQUE columns, such as
  // sqlite_autoindex_child_device_1.
  Statement row = scratch.Prepare("SELECT name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%'");
  while (row.Step()) names.insert(row.ColumnText(0));
  return names;
}

// A new database runs both scripts and 0 is returned; one at version 1 runs only the second and
// returns 1; one at version 2 is left untouched and returns 2.
int Migrate(SqliteConnection& connection) {
  const int latest = LatestSchemaVersion();
  const int found = SchemaVersion(connection);
  int version = found;
  // Tested before anything is written, so a database with a schema unknown to this program stays
  // as it was found.
  if (version > latest) {
    throw std::runtime_error("database schema version " + std::to_string(version) +
                             " is newer than this program's " + std::to_string(latest));
  }
  for (; version < latest; ++version) {
    // user_version is stored in the database itself and belongs to the transaction, so tables and
    // number change together or not at all. When the second script fails, the first stays
    // committed and the next start resumes at version 1.
    WriteTransaction transaction(connection);
    // `version` is the number before the step and so the index of the script to run; the number
    // written afterwards is one higher.
    connection.Execute(SchemaMigrations()[static_cast<std::size_t>(version)]);
    // user_version takes no parameter; the number is our own constant.
    connection.Execute(("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
    transaction.Commit();
  }
  return found;
}

}  // namespace tessaro_sensor_agent
