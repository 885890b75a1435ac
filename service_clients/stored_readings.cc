/*
 * Rebuilds SensorDataMessages from three tables that are read with separate queries. ReadHistory
 * and ReadStoredAfter each select message rows, put pointers to them in the order wanted and hand
 * them to Complete. Complete turns each row into a message, then fetches the values and events for
 * the whole id span and attaches them by message id. The pointers refer into the caller's row
 * vector, so that vector must stay alive and unchanged until Complete returns.
 */
#include "service_clients/stored_readings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// Parameters travel as text; CAST makes numbers of them.
constexpr char kSelectMessages[] =
    "SELECT id, timestamp, child_number, rssi, feature, battery_voltage, node_type, "
    "repeater_child_number FROM sensor_data_message WHERE serial_number = ?1 "
    "AND timestamp BETWEEN CAST(?2 AS INTEGER) AND CAST(?3 AS INTEGER) "
    "ORDER BY timestamp DESC, id DESC LIMIT CAST(?4 AS INTEGER)";

// Ordering by id makes the limit cut off the highest ids, so a later call that starts after the
// last id returned continues without a gap.
constexpr char kSelectMessagesStoredAfter[] =
    "SELECT id, timestamp, child_number, rssi, feature, battery_voltage, node_type, "
    "repeater_child_number FROM sensor_data_message WHERE serial_number = ?1 "
    "AND timestamp > CAST(?2 AS INTEGER) AND id > CAST(?3 AS INTEGER) "
    "ORDER BY id LIMIT CAST(?4 AS INTEGER)";

// Wide integers and infinities as text: JSON numbers would lose them.
constexpr char kSelectValues[] =
    "SELECT message_id, device_class, product_id, endpoint_address, value_type, value_case, "
    "value, CAST(value AS TEXT) AS value_text FROM sensor_data_value "
    "WHERE message_id BETWEEN CAST(?2 AS INTEGER) AND CAST(?3 AS INTEGER) "
    "AND message_id IN (SELECT id FROM sensor_data_message WHERE serial_number = ?1) "
    "ORDER BY message_id, position";

// Takes the same three parameters as kSelectValues, so Complete can pass one list to both.
constexpr char kSelectEvents[] =
    "SELECT message_id, device_class, product_id, endpoint_address, type, value_type, detected "
    "FROM sensor_data_event WHERE message_id BETWEEN CAST(?2 AS INTEGER) AND CAST(?3 AS INTEGER) "
    "AND message_id IN (SELECT id FROM sensor_data_message WHERE serial_number = ?1) "
    "ORDER BY message_id, position";

// Serves value and event rows alike, since both queries select these three columns. A NULL column
// becomes 0.
void ReadSensor(const SqlRow& row, pb::Sensor& sensor) {
  sensor.set_device_class(static_cast<pb::SensorDeviceClass>(row.Integer("device_class")));
  sensor.set_product_id(static_cast<pb::SensorDeviceProductId>(row.Integer("product_id")));
  sensor.set_endpoint_address(static_cast<std::uint32_t>(row.Integer("endpoint_address")));
}

// Reads the text column because a double is exact only up to 2^53: 9007199254740993 would come
// back as 9007199254740992. NULL gives 0.
std::int64_t TextInteger(const SqlRow& row) {
  const std::string text = row.Text("value_text").value_or("0");
  return std::strtoll(text.c_str(), nullptr, 10);
}

// The number is tried first, and the text only tells apart the cases that did not arrive as one.
// For a NULL both lookups are empty, which ends in NaN.
double StoredDouble(const SqlRow& row) {
  if (const auto number = row.Number("value")) return *number;
  const std::string text = row.Text("value_text").value_or("");
  if (text == "Inf") return HUGE_VAL;
  if (text == "-Inf") return -HUGE_VAL;
  return std::nan("");  // SQLite keeps a NaN as NULL
}

void ReadValue(const SqlRow& row, pb::SensorData& data) {
  ReadSensor(row, *data.mutable_sensor());
  data.set_value_type(static_cast<pb::SensorValueType>(row.Integer("value_type")));
  // The stored case is compared with protobuf's oneof case numbers, which are the field numbers,
  // so renumbering those fields would misread rows already stored. An unknown case leaves the
  // value unset but keeps the sensor and value type.
  switch (row.Integer("value_case")) {
    case pb::SensorData::kBoolValue:
      data.set_bool_value(row.Integer("value") != 0);
      break;
    // For example, 18446744073709551615 is stored as -1, read as the text "-1", and the cast turns
    // it back into 18446744073709551615.
    case pb::SensorData::kUintValue:
      // Kept as the signed integer with the same bits.
      data.set_uint_value(static_cast<std::uint64_t>(TextInteger(row)));
      break;
    case pb::SensorData::kSintValue:
      data.set_sint_value(TextInteger(row));
      break;
    case pb::SensorData::kDoubleValue:
      data.set_double_value(StoredDouble(row));
      break;
    default:
      break;
  }
}

void ReadEvent(const SqlRow& row, pb::SensorEvent& event) {
  ReadSensor(row, *event.mutable_sensor());
  event.set_type(static_cast<pb::SensorEventType>(row.Integer("type")));
  event.set_value_type(static_cast<pb::SensorEventValueType>(row.Integer("value_type")));
  // NULL leaves the detection value unset, so a reader can tell "no detection value" from a stored
  // 0, which sets it to false.
  if (!row.IsNull("detected")) {
    event.mutable_detection_event_value()->set_detected(row.Integer("detected") != 0);
  }
}

// The serial number comes from the caller because the queries filter on it without selecting it.
pb::SensorDataMessage ReadMessage(const SqlRow& row, const std::string& serial_number) {
  pb::SensorDataMessage message;
  message.set_serial_number(serial_number);
  message.set_timestamp(row.Integer("timestamp"));
  message.set_child_number(static_cast<std::int32_t>(row.Integer("child_number")));
  message.set_rssi(static_cast<std::int32_t>(row.Integer("rssi")));
  message.set_feature(static_cast<pb::SensorDataFeature>(row.Integer("feature")));
  // NaN marks a missing voltage, where 0 would look like a measurement.
  message.set_battery_voltage(row.Number("battery_voltage").value_or(std::nan("")));
  message.set_node_type(static_cast<pb::NodeType>(row.Integer("node_type")));
  message.set_repeater_child_number(
      static_cast<std::int32_t>(row.Integer("repeater_child_number")));
  return message;
}

// The messages of `rows` (in the order wanted) with their values and events.
std::vector<pb::SensorDataMessage> Complete(DatabaseClient& database,
                                            const std::vector<const SqlRow*>& rows,
                                            const std::string& serial_number) {
  std::vector<pb::SensorDataMessage> messages;
  // Without rows the bounds below would keep their starting extremes and two pointless queries
  // would be sent.
  if (rows.empty()) return messages;
  // Holds positions, not pointers, because push_back may move the messages.
  std::map<std::int64_t, std::size_t> index_of_id;
  std::int64_t first_id = std::numeric_limits<std::int64_t>::max();
  std::int64_t last_id = std::numeric_limits<std::int64_t>::min();
  for (const SqlRow* row : rows) {
    const std::int64_t id = row->Integer("id");
    index_of_id[id] = messages.size();
    messages.push_back(ReadMessage(*row, serial_number));
    // Rows may come in time order, so the first and last need not hold the lowest and highest id.
    // Ids 7, 5, 9 give the range 5 to 9, and rows of 6 or 8 find no entry in the map.
    first_id = std::min(first_id, id);
    last_id = std::max(last_id, id);
  }
  // Ids of readings that arrived meanwhile, or of older readings in the
  // range that the limit left out, are skipped.
  const std::vector<std::string> range = {serial_number, std::to_string(first_id),
                                          std::to_string(last_id)};
  // Rows arrive sorted by position within a message, so appending keeps the stored order.
  for (const SqlRow& row : database.ExecuteSql(kSelectValues, range)) {
    const auto found = index_of_id.find(row.Integer("message_id"));
    if (found != index_of_id.end()) ReadValue(row, *messages[found->second].add_data());
  }
  for (const SqlRow& row : database.ExecuteSql(kSelectEvents, range)) {
    const auto found = index_of_id.find(row.Integer("message_id"));
    if (found != index_of_id.end()) ReadEvent(row, *messages[found->second].add_events());
  }
  return messages;
}

}  // namespace

std::vector<pb::SensorDataMessage> ReadHistory(DatabaseClient& database,
                                               const HistoryQuery& query) {
  const std::vector<SqlRow> rows = database.ExecuteSql(
      kSelectMessages, {query.serial_number, std::to_string(query.since),
                        std::to_string(query.until), std::to_string(query.limit)});
  // Newest first from the query; the caller wants them in time order.
  std::vector<const SqlRow*> oldest_first;
  // With limit 2 and timestamps 10, 20 and 30, the query returns 30, 20 and this loop yields 20,
  // 30.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) oldest_first.push_back(&*row);
  return Complete(database, oldest_first, query.serial_number);
}

StoredReadings ReadStoredAfter(DatabaseClient& database, const std::string& serial_number,
                               std::int64_t measured_after, std::int64_t after_id,
                               std::uint32_t limit) {
  const std::vector<SqlRow> rows = database.ExecuteSql(
      kSelectMessagesStoredAfter, {serial_number, std::to_string(measured_after),
                                   std::to_string(after_id), std::to_string(limit)});
  std::vector<const SqlRow*> in_order;
  for (const SqlRow& row : rows) in_order.push_back(&row);
  StoredReadings stored;
  stored.messages = Complete(database, in_order, serial_number);
  // Rows are in id order, so the last one has the highest id. When there are none last_id stays 0,
  // so a caller that pages must keep its previous id, or it would start again from the beginning.
  if (!rows.empty()) stored.last_id = rows.back().Integer("id");
  return stored;
}

}  // namespace tessaro_sensor_agent::sensorctl
