// Fuzz target, a property of the client SQL gate: after any sequence of
// client statements (one per input line, through the same executor as
// ExecuteSQL, each allowed or refused as the gate decides), the service's
// own procedures still work on the database: a child device is written and
// read back, readings are stored and pruned to the retention limit, and
// SQLite's integrity check is ok.
//
// The pool, its group committer and the executor live for the whole run, as
// they live for the whole life of the service: its pooled connections serve
// one client call after another, so whatever a statement could leave on a
// connection is left for the next input too. The database's content is put
// back to the service's empty schema before each input (SQLite's backup of
// a migrated in-memory database onto the writer), so each input starts from
// the same file. The file sits on a tmpfs where there is one: the syncs of
// a real disk would cost far more than the statements tried.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "database_service/connection_pool.h"
#include "database_service/device_records.h"
#include "database_service/group_commit.h"
#include "database_service/schema_migrations.h"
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

// The run's database, in a directory of its own (two fuzzers may run side
// by side), removed at the end.
class Harness {
 public:
  Harness() : pristine_(":memory:") {
    std::snprintf(directory_, sizeof directory_, "%s/tessaro-sql-fuzz-XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    Require(mkdtemp(directory_) != nullptr, "mkdtemp failed");
    path_ = std::string(directory_) + "/database.sqlite3";
    Migrate(pristine_);
    pool_ = std::make_unique<ConnectionPool>(path_, 2);
    committer_ = std::make_unique<GroupCommitter>(*pool_);
    executor_ = std::make_unique<SqlExecutor>(*pool_, 1 << 20);
  }

  ~Harness() {
    committer_->Stop();
    executor_.reset();
    committer_.reset();
    pool_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((path_ + suffix).c_str());
    rmdir(directory_);
  }

  // Every page of the file replaced by the empty schema's; the backup also
  // changes the schema cookie, so every connection reads the schema again.
  void ResetDatabase() {
    pool_->WriteAsService([&](SqliteConnection& writer) {
      sqlite3_backup* backup =
          sqlite3_backup_init(writer.handle(), "main", pristine_.handle(), "main");
      Require(backup != nullptr,
              std::string("backup not started: ") + sqlite3_errmsg(writer.handle()));
      const int stepped = sqlite3_backup_step(backup, -1);
      const int finished = sqlite3_backup_finish(backup);
      Require(stepped == SQLITE_DONE && finished == SQLITE_OK,
              std::string("database not reset: ") + sqlite3_errstr(stepped));
    });
  }

  ConnectionPool& pool() { return *pool_; }
  GroupCommitter& committer() { return *committer_; }
  SqlExecutor& executor() { return *executor_; }

 private:
  char directory_[64];
  std::string path_;
  SqliteConnection pristine_;
  std::unique_ptr<ConnectionPool> pool_;
  std::unique_ptr<GroupCommitter> committer_;
  std::unique_ptr<SqlExecutor> executor_;
};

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
  static Harness harness;
  harness.ResetDatabase();
  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  std::size_t statements = 0;
  for (std::string line; statements < kMaxStatements && std::getline(lines, line); ++statements) {
    tessaro_sensor_grpc_service::SQL sql;
    sql.set_statement(line);
    try {
      harness.executor().Execute(sql, [] { return false; });
    } catch (const std::exception&) {
      // Refused or failed: the gate's and SQLite's own answers.
    }
  }
  CheckOwnProcedures(harness.pool(), harness.committer());
  return 0;
}
