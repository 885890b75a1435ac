// Checks on what client SQL leaves in the database, run on the writer inside
// the client's write transaction after its statements and before its commit
// (a refusal rolls the whole call back): no foreign key of a client's table
// may reference a table of the service, and the client's tables and indexes
// stay below a size limit. Used by the thread that holds the writer.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace tessaro_sensor_agent {

class SqliteConnection;

// Throws ServiceError STATUS_CODE_SQL_ERROR, with the table and the
// reference, when a table that is not in `service_names` has a foreign key
// that references one that is: it would pin the service's rows, and every
// delete or prune of them would fail.
void RefuseForeignKeysToServiceTables(SqliteConnection& db,
                                      const std::set<std::string>& service_names);

// Pages in use in the database file: its pages less the free ones.
std::int64_t UsedPages(SqliteConnection& db);

// Bytes of the pages of every table and index that belongs to a table not
// in `service_names` (SQLite's own tables aside).
std::int64_t ClientDataBytes(SqliteConnection& db, const std::set<std::string>& service_names);

}  // namespace tessaro_sensor_agent
