// The characters that comments and strings may hold: any Unicode scalar
// value in UTF-8, but no control character other than tab. A carriage
// return belongs only to CR LF; taken alone, it would hide what follows it
// on some readers and not on others ("# x\ra = 1").
#include <cstdio>
#include <string>

#include "device_gateway/toml/lexer.h"

namespace toml {
namespace {

bool isContinuation(int c) { return c >= 0x80 && c <= 0xBF; }

// The length of the UTF-8 sequence that starts with `lead`, and the range
// its second byte must lie in (which rules out overlong forms, encoded
// surrogates and code points beyond U+10FFFF); 0 for a byte that starts
// none.
std::size_t sequenceLength(int lead, int* secondLow, int* secondHigh) {
  *secondLow = 0x80;
  *secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead == 0xE0) *secondLow = 0xA0;
  if (lead == 0xED) *secondHigh = 0x9F;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead == 0xF0) *secondLow = 0x90;
  if (lead == 0xF4) *secondHigh = 0x8F;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

bool Lexer::takeTextChar(const char* where, std::string* out, std::string* reason) {
  const int c = peek();
  std::size_t length = 1;
  if (c == '\r') {
    *reason = std::string("carriage return without line feed in a ") + where;
    return false;
  }
  if ((c < 0x20 && c != '\t') || c == 0x7F) {
    char text[80];
    std::snprintf(text, sizeof text, "control character 0x%02X in a %s", c, where);
    *reason = text;
    return false;
  }
  if (c >= 0x80) {
    int secondLow = 0;
    int secondHigh = 0;
    length = sequenceLength(c, &secondLow, &secondHigh);
    const int second = peek(1);
    bool valid = length != 0 && second >= secondLow && second <= secondHigh;
    for (std::size_t i = 2; valid && i < length; ++i) {
      valid = isContinuation(peek(i));
    }
    if (!valid) {
      *reason = std::string("invalid UTF-8 in a ") + where;
      return false;
    }
  }
  if (out != nullptr) {
    out->append(input_.substr(pos_, length));
  }
  advance(length);
  return true;
}

}  // namespace toml
