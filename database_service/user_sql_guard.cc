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

}  // namespace

UserSqlGuard::UserSqlGuard(sqlite3* db, const std::set<std::string>& protected_names,
                           std::function<bool()> cancelled)
    : db_(db),
      protected_names_(protected_names),
      cancelled_(std::move(cancelled)),
      deadline_(std::chrono::steady_clock::now() + kTimeLimit) {
  sqlite3_set_authorizer(db_, &UserSqlGuard::Authorize, this);
  sqlite3_progress_handler(db_, kProgressInterval, &UserSqlGuard::Progress, this);
}

UserSqlGuard::~UserSqlGuard() {
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  sqlite3_set_authorizer(db_, nullptr, nullptr);
}

int UserSqlGuard::Authorize(void* self, int action, const char* arg1, const char* arg2, const char*,
                            const char*) {
  return static_cast<UserSqlGuard*>(self)->Decide(action, arg1, arg2);
}

int UserSqlGuard::Progress(void* self) {
  UserSqlGuard* guard = static_cast<UserSqlGuard*>(self);
  if (std::chrono::steady_clock::now() > guard->deadline_ ||
      (guard->cancelled_ && guard->cancelled_())) {
    guard->interrupted_ = true;
    return 1;
  }
  return 0;
}

int UserSqlGuard::Deny(std::string reason) {
  deny_reason_ = std::move(reason);
  return SQLITE_DENY;
}

int UserSqlGuard::Decide(int action, const char* arg1, const char* arg2) {
  switch (action) {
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
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_INDEX:
      if (arg1 != nullptr && protected_names_.count(arg1) != 0) {
        return Deny(std::string(arg1) + " belongs to the database service");
      }
      return SQLITE_OK;
    case SQLITE_ALTER_TABLE:
      if (arg2 != nullptr && protected_names_.count(arg2) != 0) {
        return Deny(std::string(arg2) + " belongs to the database service");
      }
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace tessaro_sensor_agent
