// The JSON text that answers client SQL: an array with one object per row and
// one member per column, in column order. INTEGER and REAL become numbers
// (NaN and the infinities null), TEXT a string, BLOB a string of upper-case
// hexadecimal digits, NULL null. Texts come from outside (serial numbers,
// register texts, whatever a client stored): nlohmann::json escapes them, and
// replaces invalid UTF-8 with U+FFFD, so that the text is always valid JSON
// and can travel in a protocol-buffer string. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "database_service/sqlite_connection.h"

namespace tessaro_sensor_agent {

// `size` bytes of `text` as a JSON string.
std::string JsonString(const char* text, std::size_t size);

class SqlResultJson {
 public:
  // `max_bytes`: the longest text the rows may take.
  explicit SqlResultJson(std::size_t max_bytes);

  // Appends the statement's current row. Throws ServiceError
  // STATUS_CODE_NO_RESOURCE as soon as the text grows past max_bytes, so no
  // more than one value beyond it is ever held.
  void AppendRow(const Statement& row);

  // The array of the rows appended so far.
  std::string Text() const { return text_ + ']'; }

 private:
  void Append(const std::string& json);

  const std::size_t max_bytes_;
  std::string text_ = "[";
};

}  // namespace tessaro_sensor_agent
