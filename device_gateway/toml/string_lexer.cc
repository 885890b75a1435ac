// The four string forms of the TOML lexer: basic ("..." with escapes),
// literal ('...'), and the triple-quoted multi-line forms of both.
#include <cstdint>

#include "device_gateway/toml/lexer.h"

namespace toml {
namespace {

// Reads the string forms character by character, each reader starting on the opening quote and
// ending just past the closing one. The one-line readers deliver their text through key(), the
// multi-line ones through value(). Ordinary characters go through takeTextChar, which validates
// them, so each loop must first deal with the end of input, quotes, newlines and, in basic
// strings, backslashes. Position and line count are shared lexer state, moved by advance and
// consumeNewline.
int hexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point that isUnicodeScalar has accepted. The lead byte carries the top bits and
// each following byte six more: U+20AC becomes E2 82 AC.
void appendUtf8(std::uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isUnicodeScalar(std::uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

}  // namespace

// The caller has already consumed the backslash. A bad escape consumes nothing, so the lexer still
// stands right behind that backslash.
bool Lexer::readEscape(std::string* out) {
  static const struct {
    char letter;
    char meaning;
  } kSimple[] = {{'b', '\b'}, {'t', '\t'}, {'n', '\n'}, {'f', '\f'},
                 {'r', '\r'}, {'"', '"'},  {'\\', '\\'}};
  const int c = peek();
  for (const auto& simple : kSimple) {
    if (c == simple.letter) {
      advance();
      out->push_back(simple.meaning);
      return true;
    }
  }
  if (c != 'u' && c != 'U') {
    return false;
  }
  const std::size_t digits = c == 'u' ? 4 : 8;
  std::uint32_t cp = 0;
  for (std::size_t i = 1; i <= digits; ++i) {
    // Offset 0 is the letter, so digits start at 1. At the end of the input peek gives kEnd, which
    // hexDigit turns into -1, so a cut-off escape fails.
    const int digit = hexDigit(peek(i));
    if (digit < 0) {
      return false;
    }
    cp = (cp << 4) | static_cast<std::uint32_t>(digit);
  }
  if (!isUnicodeScalar(cp)) {
    return false;
  }
  // Consumes the digits and the letter before them, 5 or 9 characters in all.
  advance(digits + 1);
  appendUtf8(cp, out);
  return true;
}

Token Lexer::readBasicString() {
  advance();  // "
  std::string text;
  std::string reason;
  for (;;) {
    const int c = peek();
    // A raw line break ends the attempt, so a missing quote is reported on its own line and does
    // not swallow the following ones.
    if (c == kEnd || atNewline()) {
      return error("string didn't end");
    }
    if (c == '"' || c == '\\') {
      advance();
      if (c == '"') {
        return key(std::move(text));
      }
      // Handles the escaped character at once, so the quote in \" is never seen as the closing
      // one.
      if (!readEscape(&text)) {
        return error("string has unknown escape sequence");
      }
    } else if (!takeTextChar("string", &text, &reason)) {
      return error(reason);
    }
  }
}

Token Lexer::readLiteralString() {
  advance();  // '
  std::string text;
  std::string reason;
  for (;;) {
    const int c = peek();
    if (c == kEnd || atNewline()) {
      return error("string didn't end");
    }
    if (c == '\'') {
      advance();
      return key(std::move(text));
    }
    // A backslash gets no special treatment here and is taken as an ordinary character.
    if (!takeTextChar("string", &text, &reason)) {
      return error(reason);
    }
  }
}

bool Lexer::takeNewline(std::string* out) {
  if (!atNewline()) {
    return false;
  }
  // CR LF is taken as a unit, so the content keeps the line ending the document used.
  const std::size_t length = peek() == '\r' ? 2 : 1;
  out->append(input_.substr(pos_, length));
  advance(length);
  return true;
}

int Lexer::readClosingQuotes(char quote, std::string* out) {
  std::size_t run = 0;
  while (peek(run) == static_cast<unsigned char>(quote)) {
    ++run;
  }
  // Five is the longest valid run, two quotes of content plus the closing three. A run of 2 is
  // content only, 4 gives one quote and closes, and 6 is refused with nothing consumed.
  if (run > 5) {
    return -1;
  }
  advance(run);
  // Up to two quotes right before the closing three belong to the content.
  out->append(run < 3 ? run : run - 3, quote);
  return run >= 3 ? 1 : 0;
}

Token Lexer::readMultiLineBasicString() {
  // The three quotes are not checked, so the caller must have seen them.
  advance(3);  // """
  if (atNewline()) {
    consumeNewline();  // a newline right after the delimiter is not content
  }
  std::string text;
  std::string reason;
  for (;;) {
    const int c = peek();
    if (c == kEnd) {
      return error("string didn't end");
    }
    if (c == '"') {
      const int closed = readClosingQuotes('"', &text);
      if (closed < 0) {
        return error("string didn't end");
      }
      if (closed > 0) {
        return value(Value(std::move(text)));
      }
      continue;
    }
    if (takeNewline(&text)) {
      continue;
    }
    if (c != '\\') {
      if (!takeTextChar("string", &text, &reason)) {
        return error(reason);
      }
      continue;
    }
    advance();
    // A backslash ending a line drops the line break and the blanks after it.
    std::size_t blanks = 0;
    // Looks ahead without consuming, so when no line break follows the blanks, readEscape finds
    // the blank itself and reports a bad escape.
    while (peek(blanks) == ' ' || peek(blanks) == '\t') {
      ++blanks;
    }
    const int after = peek(blanks);
    if (after == '\n' || (after == '\r' && peek(blanks + 1) == '\n')) {
      // Runs on over further empty or indented lines until the next character that is neither
      // blank nor newline.
      while (peek() == ' ' || peek() == '\t' || atNewline()) {
        advance(peek() == '\r' ? 2 : 1);
      }
    } else if (!readEscape(&text)) {
      return error("string has unknown escape sequence");
    }
  }
}

Token Lexer::readMultiLineLiteralString() {
  if (!startsWith("'''")) {
    return error("string didn't start with '''?");
  }
  advance(3);
  if (atNewline()) {
    consumeNewline();
  }
  std::string text;
  std::string reason;
  for (;;) {
    const int c = peek();
    if (c == kEnd) {
      return error("string didn't end with '''?");
    }
    if (c == '\'') {
      const int closed = readClosingQuotes('\'', &text);
      if (closed < 0) {
        return error("string didn't end with ''''' ?");
      }
      if (closed > 0) {
        return value(Value(std::move(text)));
      }
      continue;
    }
    // The newline is tried first because takeTextChar leaves newlines to its caller.
    if (!takeNewline(&text) && !takeTextChar("string", &text, &reason)) {
      return error(reason);
    }
  }
}

}  // namespace toml
