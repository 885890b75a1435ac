/*
 * Maps configuration messages to a main row plus one row per event, numbered by position so that
 * the list comes back in order. Writes go through the group committer, where the main row is
 * upserted and the event rows are replaced in the same unit of work. Reads borrow a pool
 * connection and hold one snapshot across the two queries that put a message together again.
 */
#include "database_service/config_records.h"

#include <map>

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// The column order is a contract with ReadChildDeviceConfig, which reads by index. The trailing
// space lets callers append a WHERE or ORDER BY literal directly.
#define SELECT_CHILD_DEVICE_CONFIG                                                         \
  "SELECT child_number, interval_of_measurement, tx_power_level, sensor_register_config, " \
  "disable_periodic_measurement FROM main.child_device_config "

// The row must already have been stepped onto a result. Integers come back as 64 bits and are
// narrowed to the message's types; events are not part of this row and are added separately.
void ReadChildDeviceConfig(const Statement& row, pb::ChildDeviceConfig* config) {
  config->set_child_number(static_cast<std::uint32_t>(row.ColumnInt64(0)));
  config->set_interval_of_measurement(static_cast<std::uint32_t>(row.ColumnInt64(1)));
  config->set_tx_power_level(static_cast<pb::TxPowerLevel>(row.ColumnInt64(2)));
  config->set_sensor_register_config(row.ColumnText(3));
  config->set_disable_periodic_measurement(row.ColumnInt64(4) != 0);
}

void AddEventConfig(pb::ChildDeviceConfig* config, std::int64_t event_config) {
  config->add_event_configs(static_cast<pb::SensorEventConfig>(event_config));
}

}  // namespace

// The upsert, the delete and the inserts share one Write, so a stored configuration never appears
// with another version's events. The lambda captures config by reference, which holds because
// Write returns only after the work is done.
void ConfigRecords::SetChildDeviceConfig(const pb::ChildDeviceConfig& config,
                                         const Cancelled& cancelled) {
  const std::int64_t child_number = config.child_number();
  committer_.Write(
      [&](SqliteConnection& db) {
        db.Prepare(
              "INSERT INTO main.child_device_config (child_number, interval_of_measurement, "
              "tx_power_level, sensor_register_config, disable_periodic_measurement) "
              "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (child_number) DO UPDATE SET "
              "interval_of_measurement = excluded.interval_of_measurement, "
              "tx_power_level = excluded.tx_power_level, "
              "sensor_register_config = excluded.sensor_register_config, "
              "disable_periodic_measurement = excluded.disable_periodic_measurement")
            .Bind(1, child_number)
            .Bind(2, static_cast<std::int64_t>(config.interval_of_measurement()))
            .Bind(3, static_cast<std::int64_t>(config.tx_power_level()))
            .Bind(4, config.sensor_register_config())
            .Bind(5, static_cast<std::int64_t>(config.disable_periodic_measurement() ? 1 : 0))
            .Run();
        // The new list may be shorter than the stored one: going from three events to one writes
        // position 0 only, and without this delete positions 1 and 2 would survive as stale
        // events.
        db.Prepare("DELETE FROM main.child_device_config_event WHERE child_number = ?1")
            .Bind(1, child_number)
            .Run();
        // Positions restart at 0 for each call, so events {4, 2, 4} become (0, 4), (1, 2), (2, 4):
        // both order and repeats are kept.
        std::int64_t position = 0;
        for (int event_config : config.event_configs()) {
          db.Prepare(
                "INSERT INTO main.child_device_config_event (child_number, position, event_config) "
                "VALUES (?1, ?2, ?3)")
              .Bind(1, child_number)
              .Bind(2, position++)
              .Bind(3, static_cast<std::int64_t>(event_config))
              .Run();
        }
      },
      cancelled);
}

// Events are appended to config, so the caller should pass a message without events. When no row
// is found, config is left untouched.
bool ConfigRecords::GetChildDeviceConfig(std::uint32_t child_number,
                                         pb::ChildDeviceConfig* config) {
  return pool_.Read([&](SqliteConnection& db) {
    // A write may commit between the two queries; the shared snapshot keeps the main row and its
    // events from the same state.
    ReadTransaction snapshot(db);
    {
      Statement row = db.Prepare(SELECT_CHILD_DEVICE_CONFIG "WHERE child_number = ?1");
      row.Bind(1, static_cast<std::int64_t>(child_number));
      if (!row.Step()) return false;
      ReadChildDeviceConfig(row, config);
    }
    Statement events = db.Prepare(
        "SELECT event_config FROM main.child_device_config_event WHERE child_number = ?1 "
        "ORDER BY position");
    events.Bind(1, static_cast<std::int64_t>(child_number));
    while (events.Step()) AddEventConfig(config, events.ColumnInt64(0));
    return true;
  });
}

void ConfigRecords::GetChildDeviceConfigAll(
    google::protobuf::RepeatedPtrField<pb::ChildDeviceConfig>* configs) {
  pool_.Read([&](SqliteConnection& db) {
    ReadTransaction snapshot(db);
    // Points at the messages inside configs, to attach events without a query per child.
    // RepeatedPtrField allocates each element separately, so these pointers stay valid while Add
    // grows the list.
    std::map<std::int64_t, pb::ChildDeviceConfig*> by_child_number;
    {
      Statement row = db.Prepare(SELECT_CHILD_DEVICE_CONFIG "ORDER BY child_number");
      while (row.Step()) {
        pb::ChildDeviceConfig* config = configs->Add();
        ReadChildDeviceConfig(row, config);
        by_child_number[config->child_number()] = config;
      }
    }
    Statement events = db.Prepare(
        "SELECT child_number, event_config FROM main.child_device_config_event "
        "ORDER BY child_number, position");
    // Rows arrive by child number and then position, so appending restores each list's order. An
    // event row without a configuration is skipped.
    while (events.Step()) {
      auto owner = by_child_number.find(events.ColumnInt64(0));
      if (owner != by_child_number.end()) AddEventConfig(owner->second, events.ColumnInt64(1));
    }
  });
}

bool ConfigRecords::DeleteChildDeviceConfig(std::uint32_t child_number,
                                            const Cancelled& cancelled) {
  bool deleted = false;
  committer_.Write(
      [&](SqliteConnection& db) {
        db.Prepare("DELETE FROM main.child_device_config WHERE child_number = ?1")
            .Bind(1, static_cast<std::int64_t>(child_number))
            .Run();
        // sqlite3_changes reports the latest statement on this connection, so it must be read
        // right after the delete and inside the lambda, before other work uses the writer. Rows
        // removed by a foreign key cascade are not counted.
        deleted = sqlite3_changes(db.handle()) > 0;
      },
      cancelled);
  return deleted;
}

void ConfigRecords::SetCurrentChildDeviceConfig(const pb::CurrentChildDeviceConfig& current,
                                                const Cancelled& cancelled) {
  // If the nested message is unset, protobuf returns its default instance, so zeros and empty
  // values are stored rather than the call failing.
  const pb::ChildDeviceConfig& config = current.child_device_config();
  // Read before the write is queued: updated_at tells when the report came in, not when its turn
  // at the writer came.
  const std::int64_t now = clock_();
  committer_.Write(
      [&](SqliteConnection& db) {
        db.Prepare(
              "INSERT INTO main.current_child_device_config (serial_number, state, child_number, "
              "interval_of_measurement, tx_power_level, sensor_register_config, "
              "disable_periodic_measurement, final_sensor_register_config, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT (serial_number) DO UPDATE "
              "SET state = excluded.state, child_number = excluded.child_number, "
              "interval_of_measurement = excluded.interval_of_measurement, "
              "tx_power_level = excluded.tx_power_level, "
              "sensor_register_config = excluded.sensor_register_config, "
              "disable_periodic_measurement = excluded.disable_periodic_measurement, "
              "final_sensor_register_config = excluded.final_sensor_register_config, "
              "updated_at = excluded.updated_at")
            .Bind(1, current.serial_number())
            .Bind(2, static_cast<std::int64_t>(current.state()))
            .Bind(3, static_cast<std::int64_t>(config.child_number()))
            .Bind(4, static_cast<std::int64_t>(config.interval_of_measurement()))
            .Bind(5, static_cast<std::int64_t>(config.tx_power_level()))
            .Bind(6, config.sensor_register_config())
            .Bind(7, static_cast<std::int64_t>(config.disable_periodic_measurement() ? 1 : 0))
            .Bind(8, current.final_sensor_register_config())
            .Bind(9, now)
            .Run();
        // As for the per-child configuration, the event list is replaced whole, here keyed by
        // serial number, so that a shorter list leaves no old tail.
        db.Prepare("DELETE FROM main.current_child_device_config_event WHERE serial_number = ?1")
            .Bind(1, current.serial_number())
            .Run();
        std::int64_t position = 0;
        for (int event_config : config.event_configs()) {
          db.Prepare(
                "INSERT INTO main.current_child_device_config_event (serial_number, position, "
                "event_config) VALUES (?1, ?2, ?3)")
              .Bind(1, current.serial_number())
              .Bind(2, position++)
              .Bind(3, static_cast<std::int64_t>(event_config))
              .Run();
        }
      },
      cancelled);
}

}  // namespace tessaro_sensor_agent
