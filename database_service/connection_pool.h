// The service's connections to its database file: one writer, serialised by
// the WriterLock (SQLite allows one writer at a time anyway), which gives the
// service's own writes precedence over client SQL, and a few readers that WAL
// lets run beside it. Any thread may call the Write and Read operations; each
// connection is used by one thread at a time.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database_service/sqlite_connection.h"
#include "database_service/writer_lock.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class ConnectionPool : private NoCopy {
 public:
  // Opens the writer and migrates the schema (see schema_migrations.h);
  // readers are opened on first need, at most `max_readers`.
  ConnectionPool(std::string path, unsigned max_readers);
  ~ConnectionPool();

  // The service's own writes (the group commit thread).
  template <typename F>
  auto WriteAsService(F&& work) {
    writer_lock_.LockForService();
    WriterRelease release{writer_lock_};
    return work(*writer_);
  }

  // Client SQL that writes: runs `work` once the writer is free and the
  // service does not wait for it; false when `deadline` passed or
  // `cancelled` said so before that.
  template <typename F>
  bool WriteAsClient(WriterLock::Clock::time_point deadline, const std::function<bool()>& cancelled,
                     F&& work) {
    if (!writer_lock_.LockForClient(deadline, cancelled)) return false;
    WriterRelease release{writer_lock_};
    work(*writer_);
    return true;
  }

  const WriterLock& writer_lock() const { return writer_lock_; }

  template <typename F>
  auto Read(F&& work) {
    Lease lease(*this);
    return work(*lease.connection);
  }

  const std::string& path() const { return path_; }
  // Every connection the pool may open: the writer and the readers.
  unsigned size() const { return max_readers_ + 1; }

 private:
  struct WriterRelease {
    ~WriterRelease() { lock.Unlock(); }
    WriterLock& lock;
  };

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
  WriterLock writer_lock_;
  std::unique_ptr<SqliteConnection> writer_;

  // Guards idle_readers_ and open_readers_.
  std::mutex reader_mutex_;
  std::condition_variable reader_released_;
  std::vector<std::unique_ptr<SqliteConnection>> idle_readers_;
  unsigned open_readers_ = 0;
};

}  // namespace tessaro_sensor_agent
