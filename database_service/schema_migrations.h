// The versioned schema of the service's database. Each migration takes the
// database from one `PRAGMA user_version` to the next inside one
// transaction; Migrate runs the missing ones at start, before any client is
// served (main thread only).
#pragma once

#include <set>
#include <string>
#include <vector>

namespace tessaro_sensor_agent {

class SqliteConnection;

// SQL text of each migration; entry i takes version i to version i + 1.
const std::vector<const char*>& SchemaMigrations();

// The version the running program writes.
int LatestSchemaVersion();

// Brings the database to LatestSchemaVersion() and returns the version it
// had. Throws std::runtime_error for
// a database written by a newer program (its version is higher), SqliteError
// when a migration fails (that migration leaves nothing behind).
int Migrate(SqliteConnection& connection);

// The names of the tables and indexes that the migrations create, which
// clients may not drop or alter.
std::set<std::string> ServiceSchemaNames();

// The database's current version.
int SchemaVersion(SqliteConnection& connection);

}  // namespace tessaro_sensor_agent
