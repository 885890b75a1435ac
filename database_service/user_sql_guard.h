// Limits on SQL text that clients send through ExecuteSQL: installed on a
// connection while the client's statement is prepared and stepped, it
// refuses what would break the service's own guarantees (transaction
// control, pragmas that change the connection, attaching other files,
// dropping or altering the service's tables, objects that outlive the call
// on the shared connection or act on the service's writes: temporary
// objects in any spelling, triggers, views, indexes on the service's
// tables; functions that reach the process's memory), bounds the length of
// every value, and interrupts a statement whose call was
// cancelled, whose call ran out of time, or that holds the writer while the
// service's own writes wait for it. Used by the thread that holds the
// connection.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "database_service/writer_lock.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

// One client SQL call: its one deadline for all of its statements, and
// whether its caller gave up.
struct ClientSqlCall {
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> cancelled;
};

class UserSqlGuard : private NoCopy {
 public:
  // Longest run of one client SQL call, its statements and its waits.
  static constexpr std::chrono::seconds kTimeLimit{30};
  // How long the service's own writes wait for a client statement that
  // holds the writer before the statement is interrupted.
  static constexpr std::chrono::seconds kServiceWriteGrace{1};
  // Longest TEXT or BLOB a client statement may read or make: a BLOB doubles
  // in hexadecimal, and the result must stay below 4,000,000 bytes. Checked
  // before the value is read.
  static constexpr int kMaxValueBytes = 2000000;

  // `protected_names`: the service's own tables and indexes. `writer`: the
  // writer's lock when `db` is the writer, else null.
  UserSqlGuard(sqlite3* db, const std::set<std::string>& protected_names, const ClientSqlCall& call,
               const WriterLock* writer);
  ~UserSqlGuard();

  // Why the last refused action was refused; empty when none was.
  const std::string& deny_reason() const { return deny_reason_; }
  // Why the progress handler stopped the statement; empty when it did not.
  const std::string& interrupt_reason() const { return interrupt_reason_; }
  // Whether a statement created or altered a table: its foreign keys are
  // then to be checked (see ForeignKeyCheck).
  bool changed_tables() const { return changed_tables_; }

  // Why the call has to stop now (cancelled, out of time, or holding the
  // writer that the service's own writes wait for); empty when it may go
  // on. Asked by the progress handler inside a statement and by the
  // executor between statements. `writer` as for the constructor.
  static std::string StopReason(const ClientSqlCall& call, const WriterLock* writer);

 private:
  static int Authorize(void* self, int action, const char* arg1, const char* arg2,
                       const char* database, const char* trigger);
  static int Progress(void* self);
  int Decide(int action, const char* arg1, const char* arg2, const char* database);
  int Deny(std::string reason);
  int DenyProtected(const char* name);

  sqlite3* db_;
  const std::set<std::string>& protected_names_;
  const ClientSqlCall& call_;
  const WriterLock* writer_;
  const int previous_length_limit_;
  std::string deny_reason_;
  std::string interrupt_reason_;
  bool changed_tables_ = false;
};

}  // namespace tessaro_sensor_agent
