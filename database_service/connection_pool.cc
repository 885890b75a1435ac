#include "database_service/connection_pool.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "database_service/schema_migrations.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

namespace {

// A new database file is made with mode 0640 (the service writes, its group
// may read; SQLite would make it 0644, and its WAL and shared-memory files
// take the database file's mode). An existing file, or whatever else is in
// the way, is left to SQLite's own open and its errors.
void CreateDatabaseFile(const std::string& path) {
  if (path.empty() || path[0] == ':') return;  // ":memory:" and the like
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd >= 0) close(fd);
}

}  // namespace

ConnectionPool::ConnectionPool(std::string path, unsigned max_readers)
    : path_(std::move(path)), max_readers_(max_readers == 0 ? 1 : max_readers) {
  CreateDatabaseFile(path_);
  writer_ = std::make_unique<SqliteConnection>(path_);
  const int found = Migrate(*writer_);
  if (found != LatestSchemaVersion()) {
    WriteLog(LogLevel::kNotice, "database '%s': schema version %d migrated to %d", path_.c_str(),
             found, LatestSchemaVersion());
  }
}

ConnectionPool::~ConnectionPool() {
  idle_readers_.clear();
  // The writer closes last: closing the last connection checkpoints the WAL
  // into the database file and removes the WAL.
  writer_.reset();
}

std::unique_ptr<SqliteConnection> ConnectionPool::AcquireReader() {
  std::unique_lock<std::mutex> lock(reader_mutex_);
  for (;;) {
    if (!idle_readers_.empty()) {
      std::unique_ptr<SqliteConnection> connection = std::move(idle_readers_.back());
      idle_readers_.pop_back();
      return connection;
    }
    if (open_readers_ < max_readers_) {
      ++open_readers_;
      lock.unlock();
      try {
        return std::make_unique<SqliteConnection>(path_);
      } catch (...) {
        lock.lock();
        --open_readers_;
        reader_released_.notify_one();
        throw;
      }
    }
    reader_released_.wait(lock);
  }
}

void ConnectionPool::ReleaseReader(std::unique_ptr<SqliteConnection> connection) {
  if (!connection) return;
  std::lock_guard<std::mutex> lock(reader_mutex_);
  idle_readers_.push_back(std::move(connection));
  reader_released_.notify_one();
}

}  // namespace tessaro_sensor_agent
