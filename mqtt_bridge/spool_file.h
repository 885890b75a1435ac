// The spool's SQLite file: one table of messages by id, in WAL mode with
// synchronous=NORMAL (a commit is a write(2) to the WAL, which a killed
// process cannot lose; SyncWal makes it survive a power cut). The file
// carries the bridge's application id; one that is damaged, of another
// program or of another layout is renamed to "<path>.damaged-<unix time>"
// with a log line and a fresh file is made in its place.
//
// Not thread-safe: the Spool serializes every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_gateway/platform/no_copy.h"
#include "mqtt_bridge/message_buffer.h"

struct sqlite3;

namespace tessaro_sensor_agent::mqtt_bridge {

class SpoolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one message counts against the size limit.
std::uint64_t RowBytes(const OutgoingMessage& message);

class SpoolFile : private NoCopy {
 public:
  // "TSMQ": the file is the bridge's spool.
  static constexpr int kApplicationId = 0x54534d51;
  // 2 added the children's newest readings, 3 the rows' sensor_data flag
  // (the newest readings are written when rows are deleted); a file of an
  // earlier layout is brought to 3 when opened, its messages kept.
  static constexpr int kLayoutVersion = 3;

  struct Contents {
    std::int64_t last_id = 0;
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
  };
  struct Dropped {
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
    std::int64_t last_id = 0;
  };

  // Opens or creates the file at `path`. Throws SpoolError when no usable
  // file can be had (no directory, no space, no permission).
  explicit SpoolFile(const std::string& path);
  ~SpoolFile();

  Contents contents();
  // One transaction: `messages` get the ids first_id, first_id + 1, ...
  // Throws SpoolError (nothing written) on failure.
  void Insert(const std::vector<OutgoingMessage>& messages, std::int64_t first_id,
              std::int64_t stored_at_ms);
  // Per child serial number, the newest measuring time of a SensorDataMessage
  // ever inserted (their rows may be gone since); a scan of the rows.
  std::map<std::string, std::int64_t> NewestReadings();
  // Up to `limit` messages with an id above `id`, oldest first, spool_id set.
  std::vector<OutgoingMessage> ReadAfter(std::int64_t id, int limit);
  // Deletes every row up to `id`.
  Dropped DeleteThrough(std::int64_t id);
  // Deletes the oldest rows until at least `bytes` are freed.
  Dropped DropOldest(std::uint64_t bytes);
  // When the oldest row above `id` was stored (ms since the epoch); 0 when none.
  std::int64_t OldestStoredAfter(std::int64_t id);
  // fdatasync(2) of the WAL; the one call that may run beside the others.
  void SyncWal();

 private:
  // Why the file at path_ cannot be taken as a spool; empty when it can.
  std::string Problem();
  // Checks the file, moves it aside when it is no usable spool, and opens
  // it or a fresh one.
  void Open();
  void OpenFresh();
  void Execute(const char* sql);
  // Runs `work` in one transaction; rolled back when it throws SpoolError.
  void InTransaction(const std::function<void()>& work);

  const std::string path_;
  sqlite3* db_ = nullptr;
  std::atomic<int> wal_fd_{-1};  // read by SyncWal beside the other calls
  int lock_fd_ = -1;  // flock(2)ed while the file is open
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
