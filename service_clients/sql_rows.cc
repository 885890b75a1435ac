/*
 * Parses the database service's JSON result into rows and reads columns by name and type.
 * ParseSqlRows demands an array of objects, while the readers are lenient: a missing column or one
 * of another type gives an empty result or the fallback.
 */
#include "service_clients/sql_rows.h"

#include <google/protobuf/util/json_util.h>

#include <cmath>

#include "service_clients/failure.h"

namespace tessaro_sensor_agent::sensorctl {

// The pointer leads into this row, so it must not outlive it.
const google::protobuf::Value* SqlRow::Find(const std::string& column) const {
  const auto found = fields_.fields().find(column);
  return found == fields_.fields().end() ? nullptr : &found->second;
}

// An absent column counts as null too.
bool SqlRow::IsNull(const std::string& column) const {
  const google::protobuf::Value* value = Find(column);
  return value == nullptr || value->kind_case() == google::protobuf::Value::kNullValue;
}

std::optional<double> SqlRow::Number(const std::string& column) const {
  const google::protobuf::Value* value = Find(column);
  if (value == nullptr || value->kind_case() != google::protobuf::Value::kNumberValue) {
    return std::nullopt;
  }
  return value->number_value();
}

// Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. JSON numbers arrive as doubles,
// so integers beyond 2^53 may already be rounded.
std::int64_t SqlRow::Integer(const std::string& column, std::int64_t fallback) const {
  const std::optional<double> number = Number(column);
  // Beyond ±2^63 the conversion would be undefined.
  if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18) return fallback;
  return static_cast<std::int64_t>(*number);
}

std::optional<std::string> SqlRow::Text(const std::string& column) const {
  const google::protobuf::Value* value = Find(column);
  if (value == nullptr || value->kind_case() != google::protobuf::Value::kStringValue) {
    return std::nullopt;
  }
  return value->string_value();
}

// An empty array gives no rows. One bad row fails the whole result, so callers never see part of
// it.
std::vector<SqlRow> ParseSqlRows(const std::string& json) {
  google::protobuf::ListValue list;
  const auto status = google::protobuf::util::JsonStringToMessage(json, &list);
  if (!status.ok()) {
    throw Failure("the database service answered with a result that is not JSON: " +
                  status.ToString());
  }
  std::vector<SqlRow> rows;
  rows.reserve(static_cast<std::size_t>(list.values_size()));
  for (const google::protobuf::Value& value : list.values()) {
    if (value.kind_case() != google::protobuf::Value::kStructValue) {
      throw Failure("the database service answered with a row that is not a JSON object");
    }
    rows.emplace_back(value.struct_value());
  }
  return rows;
}

}  // namespace tessaro_sensor_agent::sensorctl
