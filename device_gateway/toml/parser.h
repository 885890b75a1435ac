// The parser of the TOML reader: builds the value tree from the lexer's
// tokens, one line (key/value pair or table header) at a time, and stops at
// the first error. One parser reads one document on one thread.
#pragma once

#include <string>
#include <string_view>

#include "device_gateway/toml/lexer.h"
#include "device_gateway/toml/table_headers.h"
#include "device_gateway/toml/toml.h"
#include "device_gateway/toml/value.h"

namespace toml {

// How deep arrays and inline tables may nest, and how many keys a table
// header may have. Parsing recurses once per level, and every value is
// later copied and freed recursively, so this bounds the stack a hostile
// file can take.
constexpr int kMaxNestingDepth = 64;

class Parser {
 public:
  // `input` must outlive the parser.
  explicit Parser(std::string_view input);

  // Parses the whole input (once).
  ParseResult parse();

 private:
  bool parseDocument();
  bool parseTableHeader();
  bool parseKeyValueLine(Token keyToken);
  // key '=' value, stored into `table`; a key already there fails with
  // `duplicateReason` followed by the key.
  bool parseKeyValue(Token keyToken, Table* table, const char* duplicateReason);
  bool parseValue(Token token, Value* out);
  bool parseArray(Value* out);
  bool parseInlineTable(Value* out);
  Token nextValueTokenSkippingNewlines();
  // The end of a key/value or header line: blanks, a comment, a newline or
  // the end of the input.
  bool endLine();

  // Records `reason` unless an error is already recorded; returns false.
  bool fail(const std::string& reason);
  // fail() with the reason of an ERROR token, else with `reason`.
  bool failAt(const Token& token, const std::string& reason);

  Lexer lexer_;
  Value root_;
  Table* current_;  // the table that key/value lines go to
  TableHeaders headers_;
  int depth_ = 0;
  std::string error_;
};

}  // namespace toml
