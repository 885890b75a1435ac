#include "database_service/sql_executor.h"

#include <vector>

#include "database_service/client_tables.h"
#include "database_service/schema_migrations.h"
#include "database_service/service_error.h"
#include "database_service/sql_result_json.h"
#include "database_service/user_sql_guard.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

ServiceError SqlError(const std::string& reason) {
  return ServiceError(pb::STATUS_CODE_SQL_ERROR, reason);
}

// Prepares the client's text, which must hold exactly one statement.
Statement PrepareClientStatement(SqliteConnection& db, const std::string& text) {
  std::string tail;
  Statement statement = db.PrepareOnce(text, &tail);
  if (statement.handle() == nullptr) throw InvalidMessage("statement is empty");
  if (!tail.empty()) {
    // Only white space and comments may follow: a second statement would
    // run outside the parameters' reach and the caller's expectations.
    bool another = true;
    try {
      std::string rest;
      another = db.PrepareOnce(tail, &rest).handle() != nullptr;
    } catch (const SqliteError&) {
      // Text that does not even prepare is not white space either.
    }
    if (another) throw SqlError("only one statement is allowed per SQL");
  }
  return statement;
}

void BindParameters(Statement& statement,
                    const google::protobuf::RepeatedPtrField<std::string>& parameters) {
  const int expected = sqlite3_bind_parameter_count(statement.handle());
  if (parameters.size() != expected) {
    throw SqlError("statement has " + std::to_string(expected) + " parameters, " +
                   std::to_string(parameters.size()) + " given");
  }
  int index = 1;
  for (const std::string& parameter : parameters) statement.Bind(index++, parameter);
}

// Appends every row of the statement to the result.
void AppendRows(Statement& statement, SqlResultJson& out) {
  while (statement.Step()) out.AppendRow(statement);
}

ServiceError Translate(const SqliteError& e, const UserSqlGuard& guard) {
  // SQLite words a refusal "not authorized ..." but does not always give it
  // SQLITE_AUTH (a refused function is a plain error).
  const bool refused =
      (e.code() & 0xFF) == SQLITE_AUTH || std::string(e.what()).rfind("not authorized", 0) == 0;
  if (refused && !guard.deny_reason().empty()) {
    return SqlError(std::string(e.what()) + ": " + guard.deny_reason());
  }
  if ((e.code() & 0xFF) == SQLITE_INTERRUPT && !guard.interrupt_reason().empty()) {
    return SqlError(std::string(e.what()) + ": " + guard.interrupt_reason());
  }
  return SqlError(e.what());
}

ServiceError OutOfTime() {
  return SqlError("the call was cancelled or its time ran out while it waited for the writer");
}

// Runs one client statement on the writer, which is in a write transaction;
// true when it created or altered a table.
bool RunInTransaction(SqliteConnection& db, const pb::SQL& sql,
                      const std::set<std::string>& protected_names, const ClientSqlCall& call,
                      const WriterLock& writer, SqlResultJson& out) {
  UserSqlGuard guard(db.handle(), protected_names, call, &writer);
  try {
    Statement statement = PrepareClientStatement(db, sql.statement());
    BindParameters(statement, sql.parameters());
    AppendRows(statement, out);
  } catch (const SqliteError& e) {
    throw Translate(e, guard);
  }
  return guard.changed_tables();
}

// Refuses the call when its statements left the client's tables larger
// than `max_client_bytes`; only a call that made the file's used part grow
// pays for the measure.
void CheckClientDataSize(SqliteConnection& db, const std::set<std::string>& protected_names,
                         std::int64_t used_pages_before, std::int64_t max_client_bytes) {
  if (UsedPages(db) <= used_pages_before) return;
  const std::int64_t bytes = ClientDataBytes(db, protected_names);
  if (bytes > max_client_bytes) {
    throw ServiceError(pb::STATUS_CODE_NO_RESOURCE,
                       "client data would take " + std::to_string(bytes) +
                           " bytes, more than the " + std::to_string(max_client_bytes) +
                           " bytes allowed");
  }
}

// Runs the statements in one write transaction on the writer, waiting for it
// no longer than the call may; a failure leaves nothing of any statement.
// Between two statements the call stops as it would inside one (cancelled,
// out of time, or holding the writer that the service's writes wait for).
void WriteInOneTransaction(ConnectionPool& pool, const std::set<std::string>& protected_names,
                           std::int64_t max_client_bytes, const ClientSqlCall& call,
                           const std::vector<const pb::SQL*>& sqls, SqlResultJson& out) {
  const bool written = pool.WriteAsClient(call.deadline, call.cancelled, [&](SqliteConnection& db) {
    try {
      WriteTransaction transaction(db);
      const std::int64_t used_pages_before = UsedPages(db);
      bool changed_tables = false;
      for (const pb::SQL* sql : sqls) {
        const std::string stop = UserSqlGuard::StopReason(call, &pool.writer_lock());
        if (!stop.empty()) throw SqlError("interrupted: " + stop);
        changed_tables |=
            RunInTransaction(db, *sql, protected_names, call, pool.writer_lock(), out);
      }
      if (changed_tables) RefuseForeignKeysToServiceTables(db, protected_names);
      CheckClientDataSize(db, protected_names, used_pages_before, max_client_bytes);
      transaction.Commit();
    } catch (const SqliteError& e) {
      throw SqlError(e.what());
    }
  });
  if (!written) throw OutOfTime();
}

}  // namespace

SqlExecutor::SqlExecutor(ConnectionPool& pool, std::int64_t max_client_bytes)
    : pool_(pool),
      max_client_bytes_(max_client_bytes),
      protected_names_(ServiceSchemaNames()),
      gate_(pool.size() / 2, kMaxWaitingCalls) {}

std::string SqlExecutor::Execute(const pb::SQL& sql, const std::function<bool()>& cancelled) {
  const ClientSqlCall call{std::chrono::steady_clock::now() + UserSqlGuard::kTimeLimit, cancelled};
  const ClientSqlGate::Pass pass = gate_.Enter(call.deadline, call.cancelled);
  SqlResultJson out(kMaxResultBytes);
  const bool done = pool_.Read([&](SqliteConnection& db) {
    UserSqlGuard guard(db.handle(), protected_names_, call, nullptr);
    try {
      Statement statement = PrepareClientStatement(db, sql.statement());
      if (!sqlite3_stmt_readonly(statement.handle())) return false;
      BindParameters(statement, sql.parameters());
      AppendRows(statement, out);
      return true;
    } catch (const SqliteError& e) {
      throw Translate(e, guard);
    }
  });
  if (!done) WriteInOneTransaction(pool_, protected_names_, max_client_bytes_, call, {&sql}, out);
  return out.Text();
}

std::string SqlExecutor::ExecuteMulti(const google::protobuf::RepeatedPtrField<pb::SQL>& sqls,
                                      const std::function<bool()>& cancelled) {
  if (sqls.size() > kMaxStatementsPerCall) {
    throw ServiceError(pb::STATUS_CODE_NO_RESOURCE,
                       "too many statements in one call: " + std::to_string(sqls.size()) +
                           ", at most " + std::to_string(kMaxStatementsPerCall));
  }
  const ClientSqlCall call{std::chrono::steady_clock::now() + UserSqlGuard::kTimeLimit, cancelled};
  const ClientSqlGate::Pass pass = gate_.Enter(call.deadline, call.cancelled);
  SqlResultJson out(kMaxResultBytes);
  std::vector<const pb::SQL*> statements;
  statements.reserve(sqls.size());
  for (const pb::SQL& sql : sqls) statements.push_back(&sql);
  WriteInOneTransaction(pool_, protected_names_, max_client_bytes_, call, statements, out);
  return out.Text();
}

}  // namespace tessaro_sensor_agent
