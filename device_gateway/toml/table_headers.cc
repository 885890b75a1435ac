// Resolution of TOML table headers to the tables they open.
#include "device_gateway/toml/table_headers.h"

#include <utility>

namespace toml {

// Resolves a header path in two steps: walkToParent follows or creates all keys but the last, and
// openTable or appendArrayTable then handles the last one. Tables and arrays are recognised by
// address in the three sets, so they must not change address during a parse. Tables created on the
// way are not entered in defined_, which lets [a] still follow [a.b]. A path of one key yields the
// root itself.
Table* TableHeaders::walkToParent(Table* root, const std::vector<std::string>& path,
                                  std::string* conflict) {
  Table* table = root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const std::string& key = path[i];
    auto it = table->find(key);
    if (it == table->end()) {
      it = table->emplace(key, Value(Table())).first;
    }
    Value& next = it->second;
    if (next.isTable() && inline_.count(&next.asTable()) == 0) {
      table = &next.asTable();
    } else if (next.isArray() && tableArrays_.count(&next.asArray()) != 0) {
      table = &next.asArray().back().asTable();
    } else {
      *conflict = key;
      return nullptr;
    }
  }
  return table;
}

Table* TableHeaders::openTable(Table* root, const std::vector<std::string>& path,
                               std::string* conflict) {
  Table* parent = walkToParent(root, path, conflict);
  if (parent == nullptr) {
    return nullptr;
  }
  // The path must hold at least one key.
  const std::string& key = path.back();
  auto it = parent->find(key);
  if (it == parent->end()) {
    it = parent->emplace(key, Value(Table())).first;
  }
  // The insert into defined_ comes last in the test below, so only a table that is not inline gets
  // recorded, and a second header for the same table fails on it.
  Value& target = it->second;
  // A table made on the way by an earlier header may be defined once.
  if (!target.isTable() || inline_.count(&target.asTable()) != 0 ||
      !defined_.insert(&target.asTable()).second) {
    *conflict = key;
    return nullptr;
  }
  return &target.asTable();
}

Table* TableHeaders::appendArrayTable(Table* root, const std::vector<std::string>& path,
                                      std::string* conflict) {
  Table* parent = walkToParent(root, path, conflict);
  if (parent == nullptr) {
    return nullptr;
  }
  const std::string& key = path.back();
  auto it = parent->find(key);
  if (it == parent->end()) {
    it = parent->emplace(key, Value(Array())).first;
    // Registered only when created here, so an array written as a value stays refused below. A new
    // array receives its first table in this same call, which is why walkToParent can use back()
    // on registered arrays.
    tableArrays_.insert(&it->second.asArray());
  }
  Value& target = it->second;
  if (!target.isArray() || tableArrays_.count(&target.asArray()) == 0) {
    *conflict = key;
    return nullptr;
  }
  return &target.push(Value(Table()))->asTable();
}

}  // namespace toml
