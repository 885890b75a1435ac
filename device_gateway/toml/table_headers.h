// Table headers of a TOML document: finds or creates the table that a
// "[a.b]" or "[[a.b]]" header opens, and refuses what TOML forbids:
// defining a table twice, extending an inline table, adding to an array
// that is a value, or passing through a value that is not a table.
// Part of one parse; one thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "device_gateway/toml/value.h"

namespace toml {

class TableHeaders {
 public:
  // Inline tables are complete where they are written.
  void markInline(const Table* table) { inline_.insert(table); }

  // The table of "[path]", or nullptr with the key that conflicts.
  Table* openTable(Table* root, const std::vector<std::string>& path, std::string* conflict);
  // A new table appended to the array of "[[path]]", or nullptr with the
  // key that conflicts.
  Table* appendArrayTable(Table* root, const std::vector<std::string>& path, std::string* conflict);

 private:
  // Walks all keys but the last, creating missing tables; an array of
  // tables on the way stands for its last table.
  Table* walkToParent(Table* root, const std::vector<std::string>& path, std::string* conflict);

  std::set<const Table*> defined_;      // tables named by a "[...]" header
  std::set<const Table*> inline_;       // tables written inline
  std::set<const Array*> tableArrays_;  // arrays made by "[[...]]" headers
};

}  // namespace toml
