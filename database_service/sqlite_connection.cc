/*
 * Opens SQLite databases, runs statements on them and turns failed calls into SqliteError. SQL
 * goes through Prepare, which keeps the compiled form in the connection's cache, or PrepareOnce,
 * which hands it to the returned Statement; values are then bound and rows stepped. The
 * transaction and savepoint classes run on cached statements too, and their destructors log a
 * failure instead of throwing it. Statements must end before their connection, whose destructor
 * frees the cached ones they point to.
 */
#include "database_service/sqlite_connection.h"

#include <utility>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {
namespace {

// Long enough to ride out a checkpoint or another process holding the lock,
// short enough that a client (5 s deadline) still gets an answer.
constexpr int kBusyTimeoutMs = 4000;

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), owned_(other.owned_) {
  // With stmt_ null the moved-from destructor does nothing, so the statement is reset or finalized
  // once.
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    // The ignored return code repeats the last step's error, which Step has already thrown.
    // Without the reset, a half-read query would keep its read transaction open; bindings survive
    // a reset and need their own call.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

void Statement::Check(int rc, const char* what) {
  if (rc != SQLITE_OK) {
    throw SqliteError(std::string(what) + ": " + sqlite3_errmsg(db_), rc);
  }
}

Statement& Statement::Bind(int index, std::int64_t value) {
  Check(sqlite3_bind_int64(stmt_, index, value), "bind");
  return *this;
}

Statement& Statement::Bind(int index, double value) {
  Check(sqlite3_bind_double(stmt_, index, value), "bind");
  return *this;
}

Statement& Statement::Bind(int index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may die before Step. An
  // empty string is bound as empty text, not NULL.
  Check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT),
        "bind");
  return *this;
}

Statement& Statement::BindNull(int index) {
  Check(sqlite3_bind_null(stmt_, index), "bind");
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqliteError(sqlite3_errmsg(db_), rc);
}

void Statement::Run() {
  while (Step()) {
  }
}

std::string Statement::ColumnText(int column) const {
  // Fetched before the byte count because it may convert the value: the integer 120 becomes "120",
  // and the count is then 3. NULL and empty text both give an empty string; IsNull tells them
  // apart.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

SqliteConnection::SqliteConnection(const std::string& path) {
  int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // A failed open can still leave a handle to close; the message was copied first because it
    // belongs to that handle.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError("cannot open database '" + path + "': " + message, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    // WAL lets getters read while a write commits; FULL syncs every commit so
    // that an answered write survives a power cut, not only a crash.
    Execute("PRAGMA journal_mode=WAL");
    Execute("PRAGMA synchronous=FULL");
    Execute("PRAGMA foreign_keys=ON");
    // 1 MiB of page cache per connection instead of 2: the gateway is small
    // and so is the database.
    Execute("PRAGMA cache_size=-1024");
  } catch (...) {
    // The destructor does not run when a constructor throws, so the handle is closed here.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

SqliteConnection::~SqliteConnection() {
  for (auto& entry : cache_) sqlite3_finalize(entry.second);
  if (db_ != nullptr && sqlite3_close_v2(db_) != SQLITE_OK) {
    WriteLog(LogLevel::kErr, "sqlite3_close_v2 failed: %s", sqlite3_errmsg(db_));
  }
}

// Two live Statements for the same text would share one cursor and one set of bindings, so the
// first must be gone before the text is prepared again.
Statement SqliteConnection::Prepare(const char* sql) {
  auto found = cache_.find(sql);
  if (found != cache_.end()) return Statement(db_, found->second, false);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) throw SqliteError(sqlite3_errmsg(db_), rc);
  cache_.emplace(sql, stmt);
  return Statement(db_, stmt, false);
}

Statement SqliteConnection::PrepareOnce(const std::string& sql, std::string* tail) {
  sqlite3_stmt* stmt = nullptr;
  const char* rest = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &rest);
  if (rc != SQLITE_OK) throw SqliteError(sqlite3_errmsg(db_), rc);
  // For "SELECT 1; SELECT 2" the tail is " SELECT 2".
  if (tail != nullptr) {
    *tail = rest != nullptr ? std::string(rest, sql.data() + sql.size()) : std::string();
  }
  return Statement(db_, stmt, true);
}

void SqliteConnection::Execute(const char* sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw SqliteError(message, rc);
  }
}

WriteTransaction::WriteTransaction(SqliteConnection& connection)
    : connection_(connection), open_(false) {
  connection_.Prepare("BEGIN IMMEDIATE").Run();
  open_ = true;
}

WriteTransaction::~WriteTransaction() {
  // Some failures (a full disk, an I/O error) end the transaction already.
  if (!open_ || sqlite3_get_autocommit(connection_.handle())) return;
  try {
    connection_.Prepare("ROLLBACK").Run();
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, "rollback failed: %s", e.what());
  }
}

void WriteTransaction::Commit() {
  // If COMMIT throws, open_ stays true and the destructor rolls back.
  connection_.Prepare("COMMIT").Run();
  open_ = false;
}

Savepoint::Savepoint(SqliteConnection& connection) : connection_(connection), open_(false) {
  connection_.Prepare("SAVEPOINT write_item").Run();
  open_ = true;
}

Savepoint::~Savepoint() {
  // A failure that ended the whole transaction took the savepoint with it.
  if (!open_ || sqlite3_get_autocommit(connection_.handle())) return;
  try {
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack; RELEASE takes it
    // off.
    connection_.Prepare("ROLLBACK TO write_item").Run();
    connection_.Prepare("RELEASE write_item").Run();
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, "rollback to savepoint failed: %s", e.what());
  }
}

void Savepoint::Release() {
  connection_.Prepare("RELEASE write_item").Run();
  open_ = false;
}

ReadTransaction::ReadTransaction(SqliteConnection& connection) : connection_(connection) {
  // Plain BEGIN takes no snapshot yet; the first read does.
  connection_.Prepare("BEGIN").Run();
}

ReadTransaction::~ReadTransaction() {
  try {
    connection_.Prepare("COMMIT").Run();
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, "end of read transaction failed: %s", e.what());
  }
}

}  // namespace tessaro_sensor_agent
