// The reader of the handler configuration file: a subset of TOML parsed into
// a tree of toml::Value. Bad input never throws; it gives an invalid
// ParseResult whose errorReason is "Error: line N: reason" for the first
// error found. Each call is independent; any thread may call them.
#pragma once

#include <istream>
#include <string>

#include "device_gateway/toml/value.h"

namespace toml {

struct ParseResult {
  // The root table, or null when the input could not be read or parsed.
  Value value;
  // Why it could not: empty when valid.
  std::string errorReason;

  bool valid() const { return value.valid(); }
};

// Reads the whole stream and parses it. A stream already failed gives
// "stream is in bad state. file does not exist?".
ParseResult parse(std::istream& is);

// Parses the file at `path`; one that cannot be opened gives
// "could not open file: " followed by the path.
ParseResult parseFile(const std::string& path);

}  // namespace toml
