// Entry points of the TOML reader: stream and file in, ParseResult out.
#include <fstream>
#include <ios>
#include <string>

#include "device_gateway/toml/parser.h"
#include "device_gateway/toml/toml.h"

namespace toml {
namespace {

constexpr const char kBadStream[] = "stream is in bad state. file does not exist?";

// Reads the rest of the stream; false on a read error (as when the "file"
// is a directory).
bool readAll(std::istream& is, std::string* out) {
  char buffer[4096];
  try {
    while (is.read(buffer, sizeof buffer) || is.gcount() > 0) {
      out->append(buffer, static_cast<std::size_t>(is.gcount()));
    }
  } catch (const std::ios_base::failure&) {
    return false;  // a stream set to throw on errors
  }
  return !is.bad();
}

}  // namespace

ParseResult parse(std::istream& is) {
  std::string text;
  if (!is || !readAll(is, &text)) {
    return ParseResult{Value(), kBadStream};
  }
  return Parser(text).parse();
}

ParseResult parseFile(const std::string& path) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    return ParseResult{Value(), "could not open file: " + path};
  }
  return parse(file);
}

}  // namespace toml
