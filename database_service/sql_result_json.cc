/*
 * Turns SQLite rows into JSON text, written straight into one growing string. AppendRow converts
 * each column by its storage class and passes the pieces through Append, which enforces the size
 * limit. After Append has thrown, the text may end inside an object and must be discarded.
 */
#include "database_service/sql_result_json.h"

#include <nlohmann/json.hpp>

#include "database_service/service_error.h"

namespace tessaro_sensor_agent {
namespace {

using Json = nlohmann::json;

std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The high half of a byte comes first: 0x2F gives "2F". With size 0 the data pointer is never
// read, so it may be null.
std::string HexText(const unsigned char* data, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 0x0F];
  }
  return hex;
}

Json ColumnValue(const Statement& row, int column) {
  sqlite3_stmt* statement = row.handle();
  switch (row.ColumnType(column)) {
    case SQLITE_INTEGER:
      return row.ColumnInt64(column);
    case SQLITE_FLOAT:
      return row.ColumnDouble(column);
    case SQLITE_TEXT: {
      // The text is fetched before its size, so that the size counts UTF-8 bytes; taking the size
      // also keeps embedded zero bytes.
      const unsigned char* text = sqlite3_column_text(statement, column);
      return std::string(reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(statement, column);
      return HexText(static_cast<const unsigned char*>(blob),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    default:
      return nullptr;
  }
}

}  // namespace

std::string JsonString(const char* text, std::size_t size) {
  return Dump(Json(std::string(text, size)));
}

SqlResultJson::SqlResultJson(std::size_t max_bytes) : max_bytes_(max_bytes) {}

void SqlResultJson::Append(const std::string& json) {
  text_ += json;
  if (text_.size() > max_bytes_) {
    throw ServiceError(tessaro_sensor_grpc_service::STATUS_CODE_NO_RESOURCE,
                       "result is larger than " + std::to_string(max_bytes_) + " bytes");
  }
}

void SqlResultJson::AppendRow(const Statement& row) {
  // The text starts as "[", so a size of 1 means that this is the first row and needs no comma.
  Append(text_.size() > 1 ? ",{" : "{");
  const int columns = row.ColumnCount();
  for (int column = 0; column < columns; ++column) {
    const char* name = row.ColumnName(column);
    std::string member = column > 0 ? "," : "";
    // Members are written as text, not collected in a Json object, which would sort them and merge
    // columns of the same name.
    member += Dump(Json(name != nullptr ? name : ""));
    member += ':';
    member += Dump(ColumnValue(row, column));
    Append(member);
  }
  Append("}");
}

}  // namespace tessaro_sensor_agent
