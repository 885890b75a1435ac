// The check of the database file at start: a file that SQLite cannot read as
// a database, or whose integrity check finds damage, is not used. Without
// permission the start fails with the reason; with it the damaged file (and
// its WAL) is moved aside, named with the time, and a new database begins.
// Either way the log says so at error level. Main thread only, under the
// service's instance lock.
#pragma once

#include <stdexcept>
#include <string>

namespace tessaro_sensor_agent {

// What a damaged database file stops the start with.
class DamagedDatabase : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The damage found in the file at `path`, or "" when it is usable (or does
// not exist yet). Other failures (no permission, I/O errors) throw
// SqliteError as opening the database would.
std::string FindDatabaseDamage(const std::string& path);

// Returns `path` once it may be opened: after FindDatabaseDamage found
// nothing, or after the damaged file was moved aside when
// `replace_damaged` allows it. Throws DamagedDatabase otherwise, and
// std::system_error when moving a file fails.
std::string ReadyDatabaseFile(const std::string& path, bool replace_damaged);

}  // namespace tessaro_sensor_agent
