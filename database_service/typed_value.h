// Storage of the protocol's value oneof (bool, uint64, sint64 or double) in
// two columns: `value_case`, the number of the member that is set (0 for
// none), and `value`. A uint64 is kept as the signed 64-bit integer with the
// same bits. Any thread.
#pragma once

#include <cstdint>
#include <limits>

#include "database_service/sqlite_connection.h"

namespace tessaro_sensor_agent {

// Binds the member of `message` (SensorCorrectionConfig or SensorData) to
// the parameters `case_index` and `case_index + 1`.
template <typename M>
void BindTypedValue(Statement& statement, int case_index, const M& message) {
  const int value_case = static_cast<int>(message.oneof_value_case());
  statement.Bind(case_index, static_cast<std::int64_t>(value_case));
  switch (value_case) {
    case M::kBoolValue:
      statement.Bind(case_index + 1, static_cast<std::int64_t>(message.bool_value() ? 1 : 0));
      break;
    case M::kUintValue:
      statement.Bind(case_index + 1, static_cast<std::int64_t>(message.uint_value()));
      break;
    case M::kSintValue:
      statement.Bind(case_index + 1, static_cast<std::int64_t>(message.sint_value()));
      break;
    case M::kDoubleValue:
      statement.Bind(case_index + 1, message.double_value());
      break;
    default:
      statement.BindNull(case_index + 1);
      break;
  }
}

// Sets the member of `message` from the columns `case_column` and
// `case_column + 1`.
template <typename M>
void ReadTypedValue(const Statement& row, int case_column, M* message) {
  const int value_column = case_column + 1;
  switch (row.ColumnInt64(case_column)) {
    case M::kBoolValue:
      message->set_bool_value(row.ColumnInt64(value_column) != 0);
      break;
    case M::kUintValue:
      message->set_uint_value(static_cast<std::uint64_t>(row.ColumnInt64(value_column)));
      break;
    case M::kSintValue:
      message->set_sint_value(row.ColumnInt64(value_column));
      break;
    case M::kDoubleValue:
      // A NaN is stored as NULL by SQLite.
      message->set_double_value(row.IsNull(value_column) ? std::numeric_limits<double>::quiet_NaN()
                                                         : row.ColumnDouble(value_column));
      break;
    default:
      break;
  }
}

}  // namespace tessaro_sensor_agent
