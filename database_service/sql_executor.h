// Runs the SQL that clients send (ExecuteSQL, ExecuteMultiSQL): parameters
// are always bound as values, never put into the text; a statement that
// only reads runs on a reader connection, anything else in a write
// transaction on the writer; the rows come back as a JSON array of objects,
// one member per column. A call has one deadline for everything it does,
// and client SQL holds at most half of the pool's connections. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "database_service.pb.h"
#include "database_service/client_sql_gate.h"
#include "database_service/connection_pool.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class SqlExecutor : private NoCopy {
 public:
  // Largest result text; more would not fit a client's default message
  // limit and would cost the gateway the memory.
  static constexpr std::size_t kMaxResultBytes = 4000000;
  // Client SQL calls that may wait for their turn beside those that run.
  static constexpr unsigned kMaxWaitingCalls = 6;
  // Statements of one ExecuteMultiSQL at most, so that a call of many short
  // statements cannot hold the writer for long either.
  static constexpr int kMaxStatementsPerCall = 1000;

  // `max_client_bytes`: the size that the tables and indexes of the clients
  // may take together; a write beyond it is refused.
  SqlExecutor(ConnectionPool& pool, std::int64_t max_client_bytes);

  // `cancelled` tells whether the client gave up; a running statement is
  // then interrupted, and so is one that ran UserSqlGuard::kTimeLimit or
  // held the writer while the service's own writes waited for it. Throws
  // ServiceError: STATUS_CODE_SQL_ERROR with SQLite's message and the
  // reason, STATUS_CODE_INVALID_MESSAGE for an empty statement,
  // STATUS_CODE_NO_RESOURCE for a result above kMaxResultBytes, when too
  // many calls wait already or when the client's tables would grow beyond
  // `max_client_bytes`; STATUS_CODE_SQL_ERROR also for a foreign key from a
  // client's table to one of the service's. A failed write leaves nothing
  // behind.
  std::string Execute(const tessaro_sensor_grpc_service::SQL& sql,
                      const std::function<bool()>& cancelled);
  // All statements in one transaction; the result holds the rows of every
  // statement in order. Any failure leaves nothing of any statement. More
  // than kMaxStatementsPerCall are refused with STATUS_CODE_NO_RESOURCE.
  std::string ExecuteMulti(
      const google::protobuf::RepeatedPtrField<tessaro_sensor_grpc_service::SQL>& sqls,
      const std::function<bool()>& cancelled);

 private:
  ConnectionPool& pool_;
  const std::int64_t max_client_bytes_;
  const std::set<std::string> protected_names_;
  ClientSqlGate gate_;
};

}  // namespace tessaro_sensor_agent
