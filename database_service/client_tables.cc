#include "database_service/client_tables.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "database_service/service_error.h"
#include "database_service/sqlite_connection.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// SQLite compares table names without regard to ASCII case.
std::string Lower(std::string name) {
  // tolower is undefined for negative char values, so each byte goes through unsigned char.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// Only name is lowered here, so service_names must hold lower-case names: "Config" finds an entry
// "config", but an entry "Config" would never match.
bool IsService(const std::set<std::string>& service_names, const std::string& name) {
  return service_names.count(Lower(name)) != 0;
}

bool IsSqliteOwn(const std::string& name) { return Lower(name).rfind("sqlite_", 0) == 0; }

}  // namespace

void RefuseForeignKeysToServiceTables(SqliteConnection& db,
                                      const std::set<std::string>& service_names) {
  Statement references = db.Prepare(
      "SELECT m.name, f.\"table\" FROM main.sqlite_schema AS m, "
      "pragma_foreign_key_list(m.name, 'main') AS f WHERE m.type = 'table'");
  while (references.Step()) {
    const std::string table = references.ColumnText(0);
    const std::string parent = references.ColumnText(1);
    if (!IsService(service_names, table) && IsService(service_names, parent)) {
      throw ServiceError(pb::STATUS_CODE_SQL_ERROR, "not authorized: a foreign key of " + table +
                                                        " references " + parent +
                                                        ", which belongs to the database service");
    }
  }
}

std::int64_t UsedPages(SqliteConnection& db) {
  // With 100 pages in the file and 30 on the freelist this gives 70.
  Statement pages = db.Prepare(
      "SELECT (SELECT page_count FROM pragma_page_count()) - "
      "(SELECT freelist_count FROM pragma_freelist_count())");
  pages.Step();
  return pages.ColumnInt64(0);
}

std::int64_t ClientDataBytes(SqliteConnection& db, const std::set<std::string>& service_names) {
  std::vector<std::string> names;
  {
    // An index carries its table's name in tbl_name, so it counts with its owner. Virtual tables
    // have rootpage 0 and no b-tree of their own to measure.
    Statement objects = db.Prepare(
        "SELECT name, tbl_name FROM main.sqlite_schema WHERE type IN ('table', 'index') "
        "AND rootpage > 0");
    while (objects.Step()) {
      const std::string table = objects.ColumnText(1);
      if (!IsService(service_names, table) && !IsSqliteOwn(table)) {
        names.push_back(objects.ColumnText(0));
      }
    }
  }
  // Only the client's b-trees are walked, not the service's sensor data.
  std::int64_t bytes = 0;
  for (const std::string& name : names) {
    // aggregate = TRUE makes dbstat sum a whole b-tree into one row; coalesce turns a missing one
    // into 0.
    Statement size = db.Prepare(
        "SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name = ?1 AND aggregate = TRUE");
    size.Bind(1, name);
    size.Step();
    bytes += size.ColumnInt64(0);
  }
  return bytes;
}

}  // namespace tessaro_sensor_agent
