// Fuzz target: toml::parse on arbitrary bytes, and toml::Value::find on
// arbitrary key paths over the parsed tree.
//
// Input: the document; when it holds a NUL byte, what follows the first NUL
// is instead a key path looked up in the parsed tree.
// Checked besides the sanitizers: parse never throws; it gives either a
// table and no error or null and "Error: line N: ..."; a copy of the tree
// equals the tree (unless it holds NaN); every table entry is found again
// under its own quoted key.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "device_gateway/toml/toml.h"
#include "device_gateway/toml/value.h"

namespace toml {
namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "toml_parse_fuzz: %s\n", what);
    std::abort();
  }
}

// The key as a path of one key, or empty when it cannot be written as one.
std::string quotedKey(const std::string& key) {
  bool bare = !key.empty();
  bool literal = true;
  for (const char c : key) {
    const unsigned char u = static_cast<unsigned char>(c);
    bare = bare && (std::isalnum(u) != 0 || c == '_' || c == '-');
    literal = literal && c != '\'' && u >= 0x20 && u != 0x7F;
  }
  if (bare) return key;
  if (literal) return "'" + key + "'";
  return std::string();
}

// Walks the tree; false when it holds NaN anywhere.
bool walk(const Value& value, int depth) {
  require(depth < 200, "the tree is deeper than the parser allows");
  bool comparable = true;
  switch (value.type()) {
    case Value::DOUBLE_TYPE:
      return !std::isnan(value.asDouble());
    case Value::ARRAY_TYPE:
      for (const Value& element : value.asArray())
        comparable = walk(element, depth + 1) && comparable;
      return comparable;
    case Value::TABLE_TYPE:
      for (const auto& entry : value.asTable()) {
        const std::string path = quotedKey(entry.first);
        if (!path.empty()) require(value.find(path) == &entry.second, "an entry is not found");
        comparable = walk(entry.second, depth + 1) && comparable;
      }
      return comparable;
    default:
      return true;
  }
}

}  // namespace
}  // namespace toml

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* nul = static_cast<const char*>(std::memchr(text, '\0', size));
  const std::string document(text, nul == nullptr ? size : static_cast<std::size_t>(nul - text));
  std::istringstream stream(document);
  const toml::ParseResult result = toml::parse(stream);
  if (!result.valid()) {
    toml::require(result.errorReason.rfind("Error: line ", 0) == 0, "an error without its line");
    return 0;
  }
  toml::require(result.value.isTable() && result.errorReason.empty(), "a valid result that is odd");
  const bool comparable = toml::walk(result.value, 0);
  const toml::Value copy = result.value;
  toml::require(!comparable || copy == result.value, "a copy differs from its original");
  if (nul != nullptr) {
    const std::string path(nul + 1, text + size - (nul + 1));
    static_cast<void>(result.value.find(path));
  }
  return 0;
}
