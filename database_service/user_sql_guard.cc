#include "database_service/user_sql_guard.h"

namespace tessaro_sensor_agent {
namespace {

// Virtual machine steps between two looks at the clock and the call.
constexpr int kProgressInterval = 10000;

// Pragmas that only report; all others are refused because they change
// the shared connection (durability, journal, foreign keys) or the file.
const char* const kReadOnlyPragmas[] = {
    "integrity_check", "quick_check",    "foreign_key_check", "foreign_key_list", "table_info",
    "table_xinfo",     "table_list",     "index_list",        "index_info",       "index_xinfo",
    "page_count",      "freelist_count", "user_version",      "schema_version"};

bool IsReadOnlyPragma(const char* name) {
  for (const char* allowed : kReadOnlyPragmas) {
    if (sqlite3_stricmp(name, allowed) == 0) return true;
  }
  return false;
}

// Pragmas whose argument is a value to set rather than a name to look at.
bool PragmaArgumentSetsValue(const char* name) {
  return sqlite3_stricmp(name, "user_version") == 0 || sqlite3_stricmp(name, "schema_version") == 0;
}

// Functions that no client needs and that reach the process's memory:
// fts3_tokenizer hands out and takes code pointers, load_extension loads a
// library, fts5 hands out its API's pointer, rtreenode and rtreedepth
// decode any blob as an r-tree node.
const char* const kMemoryFunctions[] = {"fts3_tokenizer", "load_extension", "fts5", "rtreenode",
                                        "rtreedepth"};

bool IsMemoryFunction(const char* name) {
  for (const char* refused : kMemoryFunctions) {
    if (name != nullptr && sqlite3_stricmp(name, refused) == 0) return true;
  }
  return false;
}

bool IsTemp(const char* database) {
  return database != nullptr && sqlite3_stricmp(database, "temp") == 0;
}

const char kNoTemporaryObjects[] = "temporary tables, indexes, triggers and views are not allowed";

}  // namespace

UserSqlGuard::UserSqlGuard(sqlite3* db, const std::set<std::string>& protected_names,
                           const ClientSqlCall& call, const WriterLock* writer)
    : db_(db),
      protected_names_(protected_names),
      call_(call),
      writer_(writer),
      previous_length_limit_(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxValueBytes)) {
  sqlite3_set_authorizer(db_, &UserSqlGuard::Authorize, this);
  sqlite3_progress_handler(db_, kProgressInterval, &UserSqlGuard::Progress, this);
}

UserSqlGuard::~UserSqlGuard() {
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  sqlite3_set_authorizer(db_, nullptr, nullptr);
  sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, previous_length_limit_);
}

int UserSqlGuard::Authorize(void* self, int action, const char* arg1, const char* arg2,
                            const char* database, const char*) {
  return static_cast<UserSqlGuard*>(self)->Decide(action, arg1, arg2, database);
}

std::string UserSqlGuard::StopReason(const ClientSqlCall& call, const WriterLock* writer) {
  const auto now = std::chrono::steady_clock::now();
  if (now > call.deadline || (call.cancelled && call.cancelled())) {
    return "the call was cancelled or ran longer than " + std::to_string(kTimeLimit.count()) + " s";
  }
  if (writer != nullptr) {
    const auto waiting_since = writer->ServiceWaitingSince();
    if (waiting_since && now - *waiting_since >= kServiceWriteGrace) {
      return "the database service's own writes waited " +
             std::to_string(kServiceWriteGrace.count()) +
             " s for the writer that this statement held";
    }
  }
  return std::string();
}

int UserSqlGuard::Progress(void* self) {
  UserSqlGuard* guard = static_cast<UserSqlGuard*>(self);
  guard->interrupt_reason_ = StopReason(guard->call_, guard->writer_);
  return guard->interrupt_reason_.empty() ? 0 : 1;
}

int UserSqlGuard::Deny(std::string reason) {
  deny_reason_ = std::move(reason);
  return SQLITE_DENY;
}

int UserSqlGuard::DenyProtected(const char* name) {
  if (name != nullptr && protected_names_.count(name) != 0) {
    return Deny(std::string(name) + " belongs to the database service");
  }
  return SQLITE_OK;
}

int UserSqlGuard::Decide(int action, const char* arg1, const char* arg2, const char* database) {
  // Whatever names the schema "temp" (CREATE TABLE temp.x, CREATE VIEW
  // "TEMP".v ...) makes a temporary object all the same; making one always
  // writes the temporary schema table.
  if (IsTemp(database) && (action == SQLITE_CREATE_TABLE || action == SQLITE_CREATE_INDEX ||
                           action == SQLITE_CREATE_VIEW || action == SQLITE_CREATE_TRIGGER ||
                           action == SQLITE_CREATE_VTABLE ||
                           (action == SQLITE_INSERT && arg1 != nullptr &&
                            (sqlite3_stricmp(arg1, "sqlite_temp_master") == 0 ||
                             sqlite3_stricmp(arg1, "sqlite_temp_schema") == 0)))) {
    return Deny(kNoTemporaryObjects);
  }
  switch (action) {
    case SQLITE_FUNCTION:
      if (IsMemoryFunction(arg2)) {
        return Deny(std::string("the function ") + arg2 + " is not allowed");
      }
      return SQLITE_OK;
    // A foreign key in a client's table could pin the service's rows and
    // stop its deletes: checked once the statement has run.
    case SQLITE_CREATE_TABLE:
      changed_tables_ = true;
      return SQLITE_OK;
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return Deny(
          "every call runs in its own transaction; use ExecuteMultiSQL to group statements");
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return Deny("other database files cannot be attached");
    case SQLITE_PRAGMA:
      if (arg1 != nullptr && IsReadOnlyPragma(arg1) &&
          (arg2 == nullptr || !PragmaArgumentSetsValue(arg1))) {
        return SQLITE_OK;
      }
      return Deny(std::string("PRAGMA ") + (arg1 != nullptr ? arg1 : "") + " is not allowed");
    // Temporary objects stay on the pooled connection after the call, and
    // SQLite looks up unqualified names in temp first: a temporary table
    // named like one of the service's would take its writes and lose them.
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
      return Deny(kNoTemporaryObjects);
    // A trigger runs inside the service's own writes and could fail or
    // change them.
    case SQLITE_CREATE_TRIGGER:
      return Deny("triggers are not allowed");
    case SQLITE_CREATE_VIEW:
      return Deny("views are not allowed");
    // A unique index on a service table could refuse the service's writes.
    case SQLITE_CREATE_INDEX:
      return DenyProtected(arg2);
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_INDEX:
      return DenyProtected(arg1);
    case SQLITE_ALTER_TABLE:
      changed_tables_ = true;
      return DenyProtected(arg2);
    default:
      return SQLITE_OK;
  }
}

}  // namespace tessaro_sensor_agent
