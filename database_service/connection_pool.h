// The service's connections to its database file: one writer, serialised by
// a mutex (SQLite allows one writer at a time anyway), and a few readers
// that WAL lets run beside it. Any thread may call Write and Read; each
// connection is used by one thread at a time.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database_service/sqlite_connection.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class ConnectionPool : private NoCopy {
 public:
  // Opens the writer and migrates the schema (see schema_migrations.h);
  // readers are opened on first need, at most `max_readers`.
  ConnectionPool(std::string path, unsigned max_readers);
  ~ConnectionPool();

  template <typename F>
  auto Write(F&& work) {
    std::lock_guard<std::mutex> lock(writer_mutex_);
    return work(*writer_);
  }

  template <typename F>
  auto Read(F&& work) {
    Lease lease(*this);
    return work(*lease.connection);
  }

  const std::string& path() const { return path_; }

 private:
  struct Lease {
    explicit Lease(ConnectionPool& owner) : pool(owner), connection(owner.AcquireReader()) {}
    ~Lease() { pool.ReleaseReader(std::move(connection)); }
    ConnectionPool& pool;
    std::unique_ptr<SqliteConnection> connection;
  };

  std::unique_ptr<SqliteConnection> AcquireReader();
  void ReleaseReader(std::unique_ptr<SqliteConnection> connection);

  const std::string path_;
  const unsigned max_readers_;

  // Guards writer_ use (the pointer itself is set once by the constructor).
  std::mutex writer_mutex_;
  std::unique_ptr<SqliteConnection> writer_;

  // Guards idle_readers_ and open_readers_.
  std::mutex reader_mutex_;
  std::condition_variable reader_released_;
  std::vector<std::unique_ptr<SqliteConnection>> idle_readers_;
  unsigned open_readers_ = 0;
};

}  // namespace tessaro_sensor_agent
