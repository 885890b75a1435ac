// Limits on SQL text that clients send through ExecuteSQL: installed on a
// connection while the client's statement is prepared and stepped, it
// refuses what would break the service's own guarantees (transaction
// control, pragmas that change the connection, attaching other files,
// dropping or altering the service's tables) and interrupts a statement
// whose call was cancelled or that runs too long. Used by the thread that
// holds the connection.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class UserSqlGuard : private NoCopy {
 public:
  // Longest run of one client statement; the writer is held meanwhile.
  static constexpr std::chrono::seconds kTimeLimit{30};

  // `protected_names`: the service's own tables and indexes.
  UserSqlGuard(sqlite3* db, const std::set<std::string>& protected_names,
               std::function<bool()> cancelled);
  ~UserSqlGuard();

  // Why the last refused action was refused; empty when none was.
  const std::string& deny_reason() const { return deny_reason_; }
  // True when the progress handler stopped the statement.
  bool interrupted() const { return interrupted_; }

 private:
  static int Authorize(void* self, int action, const char* arg1, const char* arg2,
                       const char* database, const char* trigger);
  static int Progress(void* self);
  int Decide(int action, const char* arg1, const char* arg2);
  int Deny(std::string reason);

  sqlite3* db_;
  const std::set<std::string>& protected_names_;
  std::function<bool()> cancelled_;
  std::chrono::steady_clock::time_point deadline_;
  std::string deny_reason_;
  bool interrupted_ = false;
};

}  // namespace tessaro_sensor_agent
