/*
 * Builds JSON text by appending to a string the caller owns. The caller writes the braces itself
 * and, for each member, calls AppendJsonKey and then appends one value. The text is the only
 * state: AppendJsonKey looks at its last character to decide on a comma.
 */
#include "sensorctl/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessaro_sensor_agent::sensorctl {

void AppendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there
        // and be escaped instead of copied.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned int>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void AppendJsonInteger(std::string& out, std::int64_t value) { out += std::to_string(value); }

void AppendJsonUnsigned(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void AppendJsonDouble(std::string& out, double value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[32];
  // Gives the shortest text that reads back as the same double, at most 24 characters, without a
  // terminating null.
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void AppendJsonBool(std::string& out, bool value) { out += value ? "true" : "false"; }

void AppendJsonKey(std::string& out, const char* name) {
  // After {"a":1 the key b appends ,"b": but right after an opening brace the comma is left out.
  if (!out.empty() && out.back() != '{') out += ',';
  AppendJsonString(out, name);
  out += ':';
}

}  // namespace tessaro_sensor_agent::sensorctl
