// Test helpers: parse a text, and print a value tree as compact text that
// a table of cases can compare against, e.g. {a=[1,2],b="x",c=d:0.5}.
#pragma once

#include <charconv>
#include <sstream>
#include <string>

#include "device_gateway/toml/toml.h"

namespace toml {
namespace testing {

// The text is read byte for byte, so a NUL inside the std::string reaches the parser too; a plain
// char pointer is cut at its first NUL.
inline ParseResult parseText(const std::string& text) {
  std::istringstream in(text);
  return parse(in);
}

// Recurses through arrays and tables. Strings are printed raw, without escaping, so a quote inside
// a value looks like the closing one and expected texts must allow for that.
inline std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::NULL_TYPE:
      return "null";
    case Value::BOOL_TYPE:
      return v.asBool() ? "true" : "false";
    case Value::INT_TYPE:
      return std::to_string(v.asInt());
    case Value::DOUBLE_TYPE: {
      char buffer[64];
      // Gives the shortest digits that read back as the same double, so 1.0 prints as 1; the
      // prefix keeps it apart from the integer 1.
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, v.asDouble());
      return "d:" + std::string(buffer, result.ptr);
    }
    case Value::STRING_TYPE:
      return "\"" + v.asString() + "\"";
    case Value::TIME_TYPE: {
      const auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(v.asTime().time_since_epoch())
              .count();
      return "t:" + std::to_string(ns) + "ns";
    }
    case Value::ARRAY_TYPE: {
      std::string out = "[";
      for (const Value& element : v.asArray()) {
        // A size above 1 means that something already follows the opening bracket, so a comma is
        // due.
        out += (out.size() > 1 ? "," : "") + describe(element);
      }
      return out + "]";
    }
    case Value::TABLE_TYPE: {
      std::string out = "{";
      for (const auto& entry : v.asTable()) {
        out += (out.size() > 1 ? "," : "") + entry.first + "=" + describe(entry.second);
      }
      return out + "}";
    }
  }
  return "?";
}

}  // namespace testing
}  // namespace toml
