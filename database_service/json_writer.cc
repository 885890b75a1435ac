/*
 * Appends single JSON values to the caller's text; commas, brackets and member names are left to
 * that caller. Strings are split into UTF-8 sequences first: a valid multi-byte sequence is copied
 * as it stands, a one-byte character goes through the ASCII escaper, and a byte that starts no
 * valid sequence is replaced. No state is kept between calls.
 */
#include "database_service/json_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tessaro_sensor_agent {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";
const char kReplacementCharacter[] = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence that starts at `p` (at most `left`
// bytes), or 0 when it is not one (overlong forms and surrogates included).
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
  // Reads p[0] without looking at `left`, so the caller must have at least one byte left, as the
  // loop in AppendJsonString does.
  unsigned char c = p[0];
  std::size_t length;
  unsigned char min_second = 0x80, max_second = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // Only the second byte's range depends on the lead byte: E0 80 would be an overlong form, and
    // ED A0 would begin the surrogates at U+D800.
    if (c == 0xE0) min_second = 0xA0;
    if (c == 0xED) max_second = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    // F0 90 begins at U+10000, and F4 8F ends at U+10FFFF, the last code point.
    if (c == 0xF0) min_second = 0x90;
    if (c == 0xF4) max_second = 0x8F;
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (p[1] < min_second || p[1] > max_second) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

void AppendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\u00";
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0x0F];
    return;
  }
  out += static_cast<char>(c);
}

}  // namespace

void AppendJsonString(std::string& out, const char* text, std::size_t size) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  out += '"';
  std::size_t i = 0;
  while (i < size) {
    std::size_t length = Utf8SequenceLength(p + i, size - i);
    if (length == 0) {
      out += kReplacementCharacter;
      // Skipping one byte only keeps valid text that follows; a cut-off E2 82 at the end gives two
      // replacement characters.
      ++i;
    } else if (length == 1) {
      AppendEscapedAscii(out, p[i]);
      ++i;
    } else {
      out.append(text + i, length);
      i += length;
    }
  }
  out += '"';
}

void AppendJsonString(std::string& out, const std::string& text) {
  AppendJsonString(out, text.data(), text.size());
}

void AppendJsonInteger(std::string& out, std::int64_t value) {
  // Room for the longest value, -9223372036854775808, which takes 20 characters and the
  // terminator.
  char buffer[24];
  int n = std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
  out.append(buffer, static_cast<std::size_t>(n));
}

void AppendJsonDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  int n = std::snprintf(buffer, sizeof buffer, "%.15g", value);
  // Fifteen digits keep 0.1 as 0.1; where they do not read back exactly, 17 digits do.
  if (std::strtod(buffer, nullptr) != value) {
    n = std::snprintf(buffer, sizeof buffer, "%.17g", value);
  }
  out.append(buffer, static_cast<std::size_t>(n));
}

void AppendJsonHexString(std::string& out, const unsigned char* data, std::size_t size) {
  out += '"';
  for (std::size_t i = 0; i < size; ++i) {
    out += kHexDigits[data[i] >> 4];
    out += kHexDigits[data[i] & 0x0F];
  }
  out += '"';
}

}  // namespace tessaro_sensor_agent
