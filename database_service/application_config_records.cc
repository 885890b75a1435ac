/*
 * Stores one JSON text per application name in main.application_config. Changes are passed as
 * functions to the GroupCommitter together with the caller's `cancelled`, while lookups run on a
 * connection from the pool. Values are bound as parameters and never pasted into the SQL.
 */
#include "database_service/application_config_records.h"

#include "database_service/service_error.h"

namespace tessaro_sensor_agent {

namespace pb = tessaro_sensor_grpc_service;

void ApplicationConfigRecords::Create(const std::string& name, const Cancelled& cancelled) {
  committer_.Write(
      [&](SqliteConnection& db) {
        // The conflict clause turns a repeated Create into a no-op, with no need to look for the
        // row first.
        db.Prepare(
              "INSERT INTO main.application_config (name, config_json) VALUES (?1, ?2) "
              "ON CONFLICT (name) DO NOTHING")
            .Bind(1, name)
            .Bind(2, std::string(kEmptyConfig))
            .Run();
      },
      cancelled);
}

bool ApplicationConfigRecords::Delete(const std::string& name, const Cancelled& cancelled) {
  bool deleted = false;
  committer_.Write(
      [&](SqliteConnection& db) {
        db.Prepare("DELETE FROM main.application_config WHERE name = ?1").Bind(1, name).Run();
        // Read inside the same function, right after the DELETE, because sqlite3_changes reports
        // on the connection's latest change and a later write would replace the count.
        deleted = sqlite3_changes(db.handle()) > 0;
      },
      cancelled);
  return deleted;
}

void ApplicationConfigRecords::Set(const pb::ApplicationConfig& config,
                                   const Cancelled& cancelled) {
  committer_.Write(
      [&](SqliteConnection& db) {
        {
          // The inner block ends this statement's life before the INSERT is prepared.
          Statement check = db.Prepare("SELECT json_valid(?1)");
          check.Bind(1, config.config_json());
          // json_valid gives 1 for {"a":1} and 0 for {a. Throwing here leaves the function before
          // anything has been written.
          if (!check.Step() || check.ColumnInt64(0) == 0) {
            throw InvalidMessage("config_json is not valid JSON");
          }
        }
        // `excluded` is the row that the INSERT tried to add, so an existing name takes the new
        // text in a single statement.
        db.Prepare(
              "INSERT INTO main.application_config (name, config_json) VALUES (?1, ?2) "
              "ON CONFLICT (name) DO UPDATE SET config_json = excluded.config_json")
            .Bind(1, config.name())
            .Bind(2, config.config_json())
            .Run();
      },
      cancelled);
}

bool ApplicationConfigRecords::Get(const std::string& name, pb::ApplicationConfig* config) {
  return pool_.Read([&](SqliteConnection& db) {
    Statement row =
        db.Prepare("SELECT name, config_json FROM main.application_config WHERE name = ?1");
    row.Bind(1, name);
    // Returns before `config` is touched, so the caller's message keeps its content when no row
    // matches.
    if (!row.Step()) return false;
    config->set_name(row.ColumnText(0));
    config->set_config_json(row.ColumnText(1));
    return true;
  });
}

}  // namespace tessaro_sensor_agent
