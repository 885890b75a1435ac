// The rows of an ExecuteSQL answer: the database service's JSON array of
// objects, one per row, keyed by column name. Read with protobuf's own JSON
// reader, so numbers arrive as doubles (exact up to 2^53; query wide integers
// as text). Value objects; any thread.
#pragma once

#include <google/protobuf/struct.pb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro_sensor_agent::sensorctl {

class SqlRow {
 public:
  explicit SqlRow(google::protobuf::Struct fields) : fields_(std::move(fields)) {}

  bool IsNull(const std::string& column) const;
  // The column as a number; nullopt for NULL, a missing column or text.
  std::optional<double> Number(const std::string& column) const;
  // The number as an integer; `fallback` when it is not a number.
  std::int64_t Integer(const std::string& column, std::int64_t fallback = 0) const;
  // The column as text; nullopt unless it is a string.
  std::optional<std::string> Text(const std::string& column) const;

 private:
  const google::protobuf::Value* Find(const std::string& column) const;

  google::protobuf::Struct fields_;
};

// Throws Failure when `json` is not an array of objects.
std::vector<SqlRow> ParseSqlRows(const std::string& json);

}  // namespace tessaro_sensor_agent::sensorctl
