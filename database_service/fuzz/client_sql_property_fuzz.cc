// Fuzz target, a property of the client SQL gate: after any sequence of
// client statements (one per input line, through the same executor as
// ExecuteSQL, each allowed or refused as the gate decides), the service's
// own procedures still work on the database: a child device is written and
// read back, readings are stored and pruned to the retention limit, and
// SQLite's integrity check is ok. Each input gets a new database file, a
// copy of one the service created (its schema in place) on a tmpfs where
// there is one: the migration and the syncs of a real disk would cost far
// more than the statements tried.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "database_service/connection_pool.h"
#include "database_service/device_records.h"
#include "database_service/group_commit.h"
#include "database_service/sensor_data_store.h"
#include "database_service/sql_executor.h"
#include "database_service/sqlite_connection.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

constexpr std::size_t kMaxStatements = 8;
constexpr std::int64_t kNow = 1800000000;

void Require(bool condition, const std::string& what) {
  if (!condition) {
    std::fprintf(stderr, "client_sql_property_fuzz: %s\n", what.c_str());
    std::abort();
  }
}

char directory_made[64];

const std::string& Directory() {
  static const std::string path = [] {
    std::snprintf(directory_made, sizeof directory_made, "%s/tessaro-sql-fuzz-XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    Require(mkdtemp(directory_made) != nullptr, "mkdtemp failed");
    std::atexit([] { rmdir(directory_made); });
    return std::string(directory_made);
  }();
  return path;
}

const std::string& DatabasePath() {
  static const std::string path = Directory() + "/database.sqlite3";
  return path;
}

void RemoveDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
}

// A new database of the service's current schema, as the file's bytes.
const std::string& EmptyDatabase() {
  static const std::string bytes = [] {
    const std::string path = Directory() + "/empty.sqlite3";
    { ConnectionPool pool(path, 1); }  // closing checkpoints the WAL into the file
    std::ifstream file(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    RemoveDatabase(path);
    Require(!content.empty(), "no empty database made");
    return content;
  }();
  return bytes;
}

void CreateDatabase() {
  RemoveDatabase(DatabasePath());
  std::ofstream file(DatabasePath(), std::ios::binary);
  file.write(EmptyDatabase().data(), static_cast<std::streamsize>(EmptyDatabase().size()));
  Require(file.good(), "the database not copied");
}

std::int64_t Count(ConnectionPool& pool, const char* sql) {
  return pool.Read([&](SqliteConnection& db) {
    Statement count = db.PrepareOnce(sql, nullptr);
    Require(count.Step(), std::string("no row from ") + sql);
    return count.ColumnInt64(0);
  });
}

pb::SensorDataMessage Reading(std::int32_t child_number) {
  pb::SensorDataMessage message;
  message.set_serial_number("NSC" + std::to_string(child_number));
  message.set_child_number(child_number);
  message.set_timestamp(kNow);
  pb::SensorData* data = message.add_data();
  data->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
  data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  data->set_double_value(21.5);
  return message;
}

void CheckOwnProcedures(ConnectionPool& pool, GroupCommitter& committer) {
  const Cancelled never = [] { return false; };
  DeviceRecords devices(pool, committer, [] { return kNow; });
  pb::ChildDevice child;
  child.set_serial_number("SN000000000007");
  child.set_child_number(7);
  child.set_online(true);
  try {
    devices.SetChildDevice(child, never);
  } catch (const std::exception& e) {
    Require(false, std::string("child device not written: ") + e.what());
  }
  pb::ChildDevice read;
  Require(devices.GetChildDeviceBySerialNumber("SN000000000007", &read) &&
              read.child_number() == 7 && read.online(),
          "child device not read back");
  // At most one message kept: the second commit prunes the first.
  SensorDataStore store(
      committer, RetentionLimits{3600, 1}, [] { return kNow; }, [] { return kNow; });
  for (std::int32_t i = 1; i <= 2; ++i) {
    Require(store.Queue(Reading(i)), "reading not queued");
    // A write of its own commits the queued reading with it.
    committer.Write([](SqliteConnection&) {}, never);
  }
  Require(Count(pool, "SELECT count(*) FROM main.sensor_data_message") == 1,
          "readings not stored or not pruned");
  Require(Count(pool, "SELECT child_number FROM main.sensor_data_message") == 2,
          "the newest reading is not the one kept");
  const std::string integrity = pool.Read([](SqliteConnection& db) {
    Statement check = db.PrepareOnce("PRAGMA integrity_check", nullptr);
    return check.Step() ? check.ColumnText(0) : std::string();
  });
  Require(integrity == "ok", "integrity check: " + integrity);
}

}  // namespace
}  // namespace tessaro_sensor_agent

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro_sensor_agent;
  CreateDatabase();
  {
    ConnectionPool pool(DatabasePath(), 2);
    GroupCommitter committer(pool);
    SqlExecutor executor(pool, 1 << 20);
    std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
    std::size_t statements = 0;
    for (std::string line; statements < kMaxStatements && std::getline(lines, line); ++statements) {
      tessaro_sensor_grpc_service::SQL sql;
      sql.set_statement(line);
      try {
        executor.Execute(sql, [] { return false; });
      } catch (const std::exception&) {
        // Refused or failed: the gate's and SQLite's own answers.
      }
    }
    CheckOwnProcedures(pool, committer);
    committer.Stop();
  }
  RemoveDatabase(DatabasePath());
  return 0;
}
