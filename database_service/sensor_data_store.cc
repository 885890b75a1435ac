#include "database_service/sensor_data_store.h"

#include <cmath>

#include "database_service/typed_value.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

void BindSensor(Statement& statement, int first, const pb::Sensor& sensor) {
  statement.Bind(first, static_cast<std::int64_t>(sensor.device_class()))
      .Bind(first + 1, static_cast<std::int64_t>(sensor.product_id()))
      .Bind(first + 2, static_cast<std::int64_t>(sensor.endpoint_address()));
}

std::int64_t InsertMessage(SqliteConnection& db, const pb::SensorDataMessage& message,
                           std::int64_t now) {
  Statement insert = db.Prepare(
      "INSERT INTO sensor_data_message (received_at, serial_number, child_number, rssi, "
      "timestamp, feature, battery_voltage, node_type, repeater_child_number) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  insert.Bind(1, now)
      .Bind(2, message.serial_number())
      .Bind(3, static_cast<std::int64_t>(message.child_number()))
      .Bind(4, static_cast<std::int64_t>(message.rssi()))
      .Bind(5, static_cast<std::int64_t>(message.timestamp()))
      .Bind(6, static_cast<std::int64_t>(message.feature()))
      .Bind(8, static_cast<std::int64_t>(message.node_type()))
      .Bind(9, static_cast<std::int64_t>(message.repeater_child_number()));
  // The agent sends NaN when the report carried no battery voltage.
  if (std::isnan(message.battery_voltage())) {
    insert.BindNull(7);
  } else {
    insert.Bind(7, message.battery_voltage());
  }
  insert.Run();
  return sqlite3_last_insert_rowid(db.handle());
}

void InsertValues(SqliteConnection& db, std::int64_t id, const pb::SensorDataMessage& message) {
  std::int64_t position = 0;
  for (const pb::SensorData& data : message.data()) {
    Statement insert = db.Prepare(
        "INSERT INTO sensor_data_value (message_id, position, device_class, product_id, "
        "endpoint_address, value_type, value_case, value) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.Bind(1, id).Bind(2, position++);
    BindSensor(insert, 3, data.sensor());
    insert.Bind(6, static_cast<std::int64_t>(data.value_type()));
    BindTypedValue(insert, 7, data);
    insert.Run();
  }
}

void InsertEvents(SqliteConnection& db, std::int64_t id, const pb::SensorDataMessage& message) {
  std::int64_t position = 0;
  for (const pb::SensorEvent& event : message.events()) {
    Statement insert = db.Prepare(
        "INSERT INTO sensor_data_event (message_id, position, device_class, product_id, "
        "endpoint_address, type, value_type, detected) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.Bind(1, id).Bind(2, position++);
    BindSensor(insert, 3, event.sensor());
    insert.Bind(6, static_cast<std::int64_t>(event.type()))
        .Bind(7, static_cast<std::int64_t>(event.value_type()));
    if (event.has_detection_event_value()) {
      insert.Bind(8, static_cast<std::int64_t>(event.detection_event_value().detected() ? 1 : 0));
    } else {
      insert.BindNull(8);
    }
    insert.Run();
  }
}

}  // namespace

SensorDataStore::SensorDataStore(ConnectionPool& pool, RetentionLimits limits, WallClock clock)
    : pool_(pool), limits_(limits), clock_(std::move(clock)) {}

std::int64_t SensorDataStore::Store(const pb::SensorDataMessage& message) {
  const std::int64_t now = clock_();
  return pool_.Write([&](SqliteConnection& db) {
    WriteTransaction transaction(db);
    const std::int64_t id = InsertMessage(db, message, now);
    InsertValues(db, id, message);
    InsertEvents(db, id, message);
    Prune(db, now);
    transaction.Commit();
    return id;
  });
}

void SensorDataStore::Prune(SqliteConnection& db, std::int64_t now) {
  // Values and events go with their message (ON DELETE CASCADE).
  db.Prepare(
        "DELETE FROM sensor_data_message WHERE id IN (SELECT id FROM sensor_data_message "
        "WHERE timestamp < ?1 ORDER BY timestamp LIMIT ?2)")
      .Bind(1, now - limits_.max_age_seconds)
      .Bind(2, kMaxPrunedPerStore)
      .Run();
  // Ids grow by one per message, so every id above max(id) - N belongs to the
  // newest N messages: a bound found in the index instead of a count.
  db.Prepare(
        "DELETE FROM sensor_data_message WHERE id IN (SELECT id FROM sensor_data_message "
        "WHERE id <= (SELECT max(id) FROM sensor_data_message) - ?1 ORDER BY id LIMIT ?2)")
      .Bind(1, limits_.max_messages)
      .Bind(2, kMaxPrunedPerStore)
      .Run();
}

}  // namespace tessaro_sensor_agent
