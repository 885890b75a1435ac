// The lexer of the TOML reader: cuts the document text into tokens.
// Keys and values are cut by different rules (a bare key may be "1234" or
// "true"), so the parser asks for the kind it expects: nextKeyToken or
// nextValueToken. A lexer error comes back as an ERROR token carrying its
// reason. The lexer counts the newline characters it has consumed.
// One thread uses a lexer at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "device_gateway/toml/value.h"

namespace toml {

enum class TokenType {
  END_OF_FILE,
  NEWLINE,
  ERROR,     // text: the reason
  KEY,       // text: a bare or quoted key
  VALUE,     // value: a string, boolean, number or time
  LBRACKET,  // [
  RBRACKET,  // ]
  LBRACE,    // {
  RBRACE,    // }
  COMMA,
  EQUAL,
  DOT,
};

struct Token {
  TokenType type = TokenType::END_OF_FILE;
  std::string text;
  Value value;
};

class Lexer {
 public:
  // `input` must outlive the lexer.
  explicit Lexer(std::string_view input) : input_(input) {}

  // Steps over a UTF-8 byte-order mark at the start. False when the first
  // byte starts one that is not complete.
  bool skipByteOrderMark();

  Token nextKeyToken();
  Token nextValueToken();

  // Skips blanks and a comment; then consumes a newline, or stands at the
  // end of the input. False when something else follows.
  bool consumeLineEnd();
  // Consumes `c` when it is the very next character (no blanks skipped).
  bool consumeIf(char c);
  // Why the last consumeLineEnd or token stopped in a comment: a byte the
  // format forbids there; empty when none did.
  const std::string& commentError() const { return commentError_; }

  // The 1-based line the lexer stands on. A NEWLINE token counts as the end
  // of its line until the next token is asked for, so that an error about
  // it (a key without '=', a missing value) names the line it is on.
  int line() const { return line_; }

 private:
  static constexpr int kEnd = -1;

  // The character `ahead` positions on as 0..255, or kEnd.
  int peek(std::size_t ahead = 0) const;
  bool startsWith(std::string_view text) const;
  // Consumes n characters, counting newlines.
  void advance(std::size_t n = 1);
  bool atNewline() const;
  void consumeNewline();
  // Stops at a byte that a comment may not hold, with commentError_ set.
  void skipBlanksAndComment();
  // Consumes one character of a comment or a string (`where` names which,
  // for the reason), appending its bytes to `out` unless null. False, with
  // `reason` set and nothing consumed, for what the format forbids there: a
  // control character other than tab (a newline is the caller's), DEL, a
  // carriage return that does not start CR LF, invalid UTF-8 (an encoded
  // surrogate, an overlong form, a code point beyond U+10FFFF).
  bool takeTextChar(const char* where, std::string* out, std::string* reason);
  // Counts the newline of the last NEWLINE token.
  void settleLine();
  // Newline, end of input and one-character punctuation, common to keys
  // and values; false when the next character is none of these.
  bool punctuation(Token* token);

  Token readBareKey();
  Token readIdent();
  Token readNumberOrTime();

  // Strings (string_lexer.cc). For keys only the one-line forms exist.
  Token readBasicString();
  Token readLiteralString();
  Token readMultiLineBasicString();
  Token readMultiLineLiteralString();
  // A newline (LF or CR LF) inside a multi-line string: appended as it is.
  bool takeNewline(std::string* out);
  // After a backslash: appends the escaped text, or false on a bad escape.
  bool readEscape(std::string* out);
  // Closing quotes of a multi-line string: consumes the run of `quote`
  // characters at the current position; appends those that belong to the
  // content. Returns 1 when the string ended, 0 when the run was content
  // only, -1 when the run is too long to be read as content and closing.
  int readClosingQuotes(char quote, std::string* out);

  static Token error(std::string reason);
  static Token key(std::string text);
  static Token value(Value v);

  std::string_view input_;
  std::size_t pos_ = 0;
  int line_ = 1;
  bool newlinePending_ = false;
  std::string commentError_;
};

}  // namespace toml
