// The TOML parser: document lines, key/value pairs, table headers, and the
// nested values (arrays, inline tables).
#include "device_gateway/toml/parser.h"

#include <utility>
#include <vector>

namespace toml {
namespace {

// Builds the value tree by recursive descent over tokens pulled one at a time from lexer_. The
// loop in parseDocument hands '[' to parseTableHeader, which repoints current_, and a key to
// parseKeyValueLine, which stores into the table current_ points to. For nested values parseValue,
// parseArray and parseInlineTable call one another and share depth_ as their limit. Failure
// travels up as false with the reason kept in error_, and parse() then returns an empty Value
// instead of the partly built root_.
constexpr const char kNestedTooDeeply[] = "nested too deeply";

}  // namespace

Parser::Parser(std::string_view input) : lexer_(input), root_(Table()) {
  // Key/value lines before the first header go to the root table. The pointer leads into this
  // object's own root_, so a copied parser would still write into the original's tree.
  current_ = &root_.asTable();
}

ParseResult Parser::parse() {
  if (!parseDocument()) {
    return ParseResult{Value(), error_};
  }
  return ParseResult{std::move(root_), std::string()};
}

bool Parser::fail(const std::string& reason) {
  // The line number is taken from the lexer at this moment, so a failure has to be recorded before
  // further tokens are read.
  if (error_.empty()) {
    error_ = "Error: line " + std::to_string(lexer_.line()) + ": " + reason;
  }
  return false;
}

bool Parser::endLine() {
  if (lexer_.consumeLineEnd()) {
    return true;
  }
  // consumeLineEnd returns false both for stray text and for a forbidden byte in a comment;
  // commentError() tells the two apart.
  return fail(lexer_.commentError().empty() ? "unexpected token" : lexer_.commentError());
}

bool Parser::failAt(const Token& token, const std::string& reason) {
  return fail(token.type == TokenType::ERROR ? token.text : reason);
}

bool Parser::parseDocument() {
  if (!lexer_.skipByteOrderMark()) {
    return fail("Invalid UTF8 BOM");
  }
  for (;;) {
    Token token = lexer_.nextKeyToken();
    switch (token.type) {
      case TokenType::END_OF_FILE:
        return true;
      case TokenType::NEWLINE:
        break;
      case TokenType::LBRACKET:
        if (!parseTableHeader()) {
          return false;
        }
        break;
      default:
        // ERROR tokens and stray punctuation come this way too; parseKeyValue rejects whatever is
        // not a KEY.
        if (!parseKeyValueLine(std::move(token))) {
          return false;
        }
        break;
    }
  }
}

bool Parser::parseTableHeader() {
  const char* const kBadHeader = "error when parsing group key";
  // "[[" must be written without a blank between the brackets.
  const bool isArray = lexer_.consumeIf('[');
  std::vector<std::string> path;
  for (;;) {
    Token token = lexer_.nextKeyToken();
    if (token.type != TokenType::KEY) {
      return failAt(token, kBadHeader);
    }
    path.push_back(std::move(token.text));
    // Checked inside the loop so that an overlong header stops early: 64 keys pass, the 65th
    // fails.
    if (path.size() > static_cast<std::size_t>(kMaxNestingDepth)) {
      return fail(kNestedTooDeeply);
    }
    token = lexer_.nextKeyToken();
    if (token.type == TokenType::RBRACKET) {
      break;
    }
    if (token.type != TokenType::DOT) {
      return failAt(token, kBadHeader);
    }
  }
  // The first ']' was read as a token, and the second must touch it: "[[a]]" passes, "[[a] ]"
  // fails.
  if (isArray && !lexer_.consumeIf(']')) {
    return fail(kBadHeader);
  }
  std::string conflict;
  current_ = isArray ? headers_.appendArrayTable(&root_.asTable(), path, &conflict)
                     : headers_.openTable(&root_.asTable(), path, &conflict);
  if (current_ == nullptr) {
    return fail("Multiple same key: " + conflict);
  }
  return endLine();
}

bool Parser::parseKeyValueLine(Token keyToken) {
  if (!parseKeyValue(std::move(keyToken), current_, "Multiple same key: ")) {
    return false;
  }
  return endLine();
}

bool Parser::parseKeyValue(Token keyToken, Table* table, const char* duplicateReason) {
  if (keyToken.type != TokenType::KEY) {
    return failAt(keyToken, "parse key failed");
  }
  std::string key = std::move(keyToken.text);
  // Tested before the value is read, so that the error names the line of the key even when the
  // value spans several lines.
  if (table->count(key) != 0) {
    return fail(duplicateReason + key);
  }
  const Token equal = lexer_.nextKeyToken();
  // Only one key may stand before '=', so a line such as a.b = 1 fails here on its DOT.
  if (equal.type != TokenType::EQUAL) {
    return failAt(equal, "no equal?");
  }
  Token valueToken = lexer_.nextValueToken();
  // A value must begin on the line of its '='. Once an array is open, parseArray skips line breaks
  // itself.
  if (valueToken.type == TokenType::NEWLINE || valueToken.type == TokenType::END_OF_FILE) {
    return fail("error when parsing key Value");
  }
  Value value;
  if (!parseValue(std::move(valueToken), &value)) {
    return false;
  }
  table->emplace(std::move(key), std::move(value));
  return true;
}

bool Parser::parseValue(Token token, Value* out) {
  switch (token.type) {
    case TokenType::VALUE:
      *out = std::move(token.value);
      return true;
    case TokenType::LBRACKET:
      return parseArray(out);
    case TokenType::LBRACE:
      return parseInlineTable(out);
    default:
      return failAt(token, "unexpected token");
  }
}

Token Parser::nextValueTokenSkippingNewlines() {
  Token token = lexer_.nextValueToken();
  while (token.type == TokenType::NEWLINE) {
    token = lexer_.nextValueToken();
  }
  return token;
}

bool Parser::parseArray(Value* out) {
  // depth_ counts arrays and inline tables together: 64 open levels are accepted, and the 65th
  // fails before recursing further. Failing returns leave depth_ raised, which has no effect
  // because the first error ends the parse.
  if (depth_ >= kMaxNestingDepth) {
    return fail(kNestedTooDeeply);
  }
  ++depth_;
  Array array;
  for (;;) {
    Token token = nextValueTokenSkippingNewlines();
    if (token.type == TokenType::RBRACKET) {
      break;  // empty array, or a comma after the last element
    }
    Value element;
    if (!parseValue(std::move(token), &element)) {
      return false;
    }
    // Every later element is compared with the first one, so [1, "a"] fails at its second element.
    if (!array.empty() && element.type() != array.front().type()) {
      return fail("type check failed");
    }
    array.push_back(std::move(element));
    token = nextValueTokenSkippingNewlines();
    if (token.type == TokenType::RBRACKET) {
      break;
    }
    if (token.type != TokenType::COMMA) {
      return failAt(token, "unexpected token");
    }
  }
  --depth_;
  *out = Value(std::move(array));
  return true;
}

bool Parser::parseInlineTable(Value* out) {
  if (depth_ >= kMaxNestingDepth) {
    return fail(kNestedTooDeeply);
  }
  ++depth_;
  Table table;
  Token token = lexer_.nextKeyToken();
  // After a comma a key must follow: no trailing comma in an inline table.
  for (bool empty = token.type == TokenType::RBRACE; !empty;) {
    // NEWLINE tokens are not skipped between the parts of an inline table, so a line break there
    // fails, while one inside a nested array is accepted.
    if (!parseKeyValue(std::move(token), &table, "inline table has multiple same keys: key=")) {
      return false;
    }
    const Token separator = lexer_.nextKeyToken();
    if (separator.type == TokenType::RBRACE) {
      break;
    }
    if (separator.type != TokenType::COMMA) {
      return failAt(separator, "inline table didn't have ',' for delimiter?");
    }
    token = lexer_.nextKeyToken();
  }
  --depth_;
  *out = Value(std::move(table));
  // Marked only after the move into *out, because headers_ recognises tables by address. It relies
  // on that address staying the same when the Value is moved on into its parent.
  headers_.markInline(&out->asTable());
  return true;
}

}  // namespace toml
