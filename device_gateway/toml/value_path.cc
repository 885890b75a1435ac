// Dotted key paths on toml::Value: find and ensureValue. A path is read
// with the document's own key rules, so "a.\"b.c\"" names the key "b.c".
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device_gateway/toml/lexer.h"
#include "device_gateway/toml/value.h"

namespace toml {
namespace {

// Splits "key(.key)*" into its keys; false when malformed.
bool splitKeyPath(const std::string& path, std::vector<std::string>* keys) {
  Lexer lexer(path);
  for (;;) {
    // Keys and dots must alternate, beginning and ending with a key: "a.b" gives KEY, DOT, KEY,
    // END_OF_FILE and so {"a", "b"}, while "a." fails here because no key follows the dot. After a
    // failure `keys` may hold the keys read so far; both callers then ignore it.
    Token token = lexer.nextKeyToken();
    if (token.type != TokenType::KEY) {
      return false;
    }
    keys->push_back(std::move(token.text));
    token = lexer.nextKeyToken();
    if (token.type == TokenType::END_OF_FILE) {
      return true;
    }
    if (token.type != TokenType::DOT) {
      return false;
    }
  }
}

}  // namespace

const Value* Value::find(const std::string& keyPath) const {
  std::vector<std::string> keys;
  if (!splitKeyPath(keyPath, &keys)) {
    return nullptr;
  }
  const Value* value = this;
  for (const std::string& key : keys) {
    // Checked before each step down, not after the last, so the value found may be of any type.
    if (!value->isTable()) {
      return nullptr;
    }
    const Table& table = value->asTable();
    const auto it = table.find(key);
    if (it == table.end()) {
      return nullptr;
    }
    value = &it->second;
  }
  return value;
}

Value* Value::find(const std::string& keyPath) {
  // Dropping const is legitimate because this overload is called on a non-const value.
  return const_cast<Value*>(static_cast<const Value*>(this)->find(keyPath));
}

Value* Value::ensureValue(const std::string& keyPath) {
  std::vector<std::string> keys;
  if (!splitKeyPath(keyPath, &keys)) {
    throw std::runtime_error("invalid key");
  }
  Value* value = this;
  for (const std::string& key : keys) {
    if (!value->isTable()) {
      throw std::runtime_error("encountered non table value");
    }
    Table& table = value->asTable();
    auto it = table.find(key);
    if (it == table.end()) {
      // A missing last key also becomes an empty table. Once one key is missing, the remaining
      // ones are looked up in new tables, so the "non table" error can arise only before anything
      // has been added.
      it = table.emplace(key, Value(Table())).first;
    }
    value = &it->second;
  }
  return value;
}

}  // namespace toml
