// A thin owner of one SQLite connection with a cache of prepared statements,
// the RAII statement view that resets a cached statement after use, and the
// write transaction. A connection is used by one thread at a time: the
// ConnectionPool hands it out under its own locks.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

// A failed SQLite call: SQLite's own message and its result code.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// A prepared statement in use. For a cached statement the destructor resets
// it and clears its bindings so that the next user starts clean; an owned
// (uncached) statement is finalized.
class Statement : private NoCopy {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned) : db_(db), stmt_(stmt), owned_(owned) {}
  Statement(Statement&& other) noexcept;
  ~Statement();

  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, double value);
  Statement& Bind(int index, const std::string& value);
  Statement& BindNull(int index);

  // True when a row is available, false when the statement is done.
  bool Step();
  // Steps to the end, for statements that return no rows.
  void Run();

  int ColumnCount() const { return sqlite3_column_count(stmt_); }
  int ColumnType(int column) const { return sqlite3_column_type(stmt_, column); }
  const char* ColumnName(int column) const { return sqlite3_column_name(stmt_, column); }
  std::int64_t ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }
  double ColumnDouble(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string ColumnText(int column) const;
  bool IsNull(int column) const { return ColumnType(column) == SQLITE_NULL; }

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  void Check(int rc, const char* what);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool owned_;
};

class SqliteConnection : private NoCopy {
 public:
  // Opens (and creates) the database file read-write with the settings every
  // connection of the service shares: WAL, full sync, foreign keys, a busy
  // timeout.
  explicit SqliteConnection(const std::string& path);
  ~SqliteConnection();

  // A cached statement for one of the service's own SQL texts.
  Statement Prepare(const char* sql);
  // An uncached statement for text that comes from a client; `tail` receives
  // whatever follows the first statement.
  Statement PrepareOnce(const std::string& sql, std::string* tail);
  // Runs SQL text without parameters (schema changes, pragmas).
  void Execute(const char* sql);

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

// BEGIN IMMEDIATE on construction; Commit() commits; destruction without a
// commit rolls back.
class WriteTransaction : private NoCopy {
 public:
  explicit WriteTransaction(SqliteConnection& connection);
  ~WriteTransaction();
  void Commit();

 private:
  SqliteConnection& connection_;
  bool open_;
};

// SAVEPOINT inside a write transaction on construction; Release() keeps its
// changes in the transaction; destruction without a release rolls back to it,
// and the transaction goes on. Lets the writes of a group commit fail one by
// one.
class Savepoint : private NoCopy {
 public:
  explicit Savepoint(SqliteConnection& connection);
  ~Savepoint();
  void Release();

 private:
  SqliteConnection& connection_;
  bool open_;
};

// BEGIN (deferred) on construction, ended on destruction: the statements of a
// getter see one snapshot.
class ReadTransaction : private NoCopy {
 public:
  explicit ReadTransaction(SqliteConnection& connection);
  ~ReadTransaction();

 private:
  SqliteConnection& connection_;
};

}  // namespace tessaro_sensor_agent
