// The bridge's store-and-forward queue: every message Notify hands over is
// kept in a SQLite file (WAL mode) in the state directory until the broker
// acknowledged it, so that an outage of the uplink, a restart or a power cut
// costs nothing. Push returns once its message is committed: messages that
// come while a commit runs go into the next one (group commit), and a
// thread of its own syncs the WAL every kSyncInterval after a change, never
// per message. The link reads
// forward with a cursor of its own and acknowledges in order; acknowledged
// rows are deleted in batches. Past `max_bytes` of messages the oldest go,
// counted. When the file cannot be written (a full disk, no state
// directory) the messages go to a MessageBuffer in memory, as the bridge
// did before it had a spool, until that buffer is empty again.
//
// Push from any thread (gRPC's); TakeFront, Restore, Acknowledge and
// figures() from the link's thread only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_gateway/platform/no_copy.h"
#include "mqtt_bridge/message_buffer.h"
#include "mqtt_bridge/spool_file.h"

namespace tessaro_sensor_agent::mqtt_bridge {

struct SpoolSettings {
  // The SQLite file; empty: memory only.
  std::string path;
  // What the stored messages may take (topic and payload), at most.
  std::uint64_t max_bytes = 256ull << 20;
  // The in-memory buffer's capacity, in messages.
  std::size_t memory_capacity = 10000;
  // 0: Push returns once its message is committed. Otherwise Push returns
  // at once and the messages are committed together this often: fewer
  // bytes written per message, and a killed bridge loses what was not yet
  // committed.
  std::chrono::milliseconds commit_interval{0};
};

// What the status topic, the log and the metrics show.
struct SpoolFigures {
  std::uint64_t depth = 0;              // messages not yet acknowledged
  std::int64_t oldest_age_seconds = 0;  // of the oldest of them; 0 when none
  std::uint64_t dropped = 0;            // to the size limit or a full memory buffer
  std::uint64_t on_disk = 0;            // of `depth`, in the file
  bool durable = false;                 // new messages go to the file
};

class Spool : private NoCopy {
 public:
  // Between two syncs of the WAL: what a power cut may cost.
  static constexpr std::chrono::milliseconds kSyncInterval{100};
  // Acknowledged rows are deleted once this many gathered, or at the sync.
  static constexpr std::size_t kDeleteBatch = 500;
  // Rows read ahead from the file for the link.
  static constexpr int kReadAhead = 200;

  // Opens or creates the file; a damaged or foreign one is moved aside.
  // Never throws for the file: it goes on in memory and logs why.
  explicit Spool(SpoolSettings settings);
  ~Spool();

  // Keeps `message`; returns once it is committed. When it went to the
  // memory buffer and that was full, the oldest message there comes back.
  std::optional<OutgoingMessage> Push(OutgoingMessage message);
  // The oldest message not yet handed out; nullopt when there is none.
  std::optional<OutgoingMessage> TakeFront();
  // Hands `messages` (oldest first, as taken) out again first; those the
  // memory buffer has no room for come back.
  std::vector<OutgoingMessage> Restore(std::vector<OutgoingMessage> messages);
  // The broker has `message`, and every message taken before it.
  void Acknowledge(const OutgoingMessage& message);
  // Deletes the acknowledged rows once a second; the link calls it between
  // two polls.
  void Tidy();

  std::size_t size() const;
  // Per child serial number, the newest measuring time of a SensorDataMessage
  // that the file took, also in an earlier run; empty without a file.
  std::map<std::string, std::int64_t> NewestReadings();
  std::uint64_t dropped() const;
  SpoolFigures figures();
  // Transactions that stored messages, and syncs of the WAL, since the start.
  std::uint64_t commits() const;
  std::uint64_t syncs() const;

 private:
  // Writes `batch` in one transaction and enforces the size limit; false
  // with `error` set when the file took nothing.
  bool Insert(std::vector<OutgoingMessage>& batch, std::string* error);
  // Commits everything pending; `lock` holds mutex_ (let go meanwhile).
  void CommitPending(std::unique_lock<std::mutex>& lock);
  // The syncer's and the destructor's commit of what is pending.
  void CommitDue();
  // The syncer thread: commits what is pending every commit interval, and
  // syncs the WAL after a change every kSyncInterval (or commit interval).
  void RunSyncer();
  void DeleteAcknowledged();
  void Refill();
  void Fail(const std::string& what);

  const SpoolSettings settings_;
  MessageBuffer memory_;

  // Guards the fields up to db_mutex_.
  mutable std::mutex mutex_;
  std::condition_variable written_;
  std::deque<OutgoingMessage> pending_;  // pushed, not yet committed
  std::uint64_t queued_ = 0;             // tickets given to Push
  std::uint64_t committed_ = 0;          // tickets committed (or put in memory)
  bool writing_ = false;                 // a Push is committing a batch
  bool disk_failed_ = false;             // new messages go to memory_
  std::uint64_t rows_ = 0;               // rows in the file
  std::uint64_t spool_dropped_ = 0;      // rows dropped to the size limit
  std::uint64_t acknowledged_rows_ = 0;  // rows acknowledged, not yet deleted

  // Guards file_ and what follows; mutex_ may be taken while it is held,
  // never the other way round.
  mutable std::mutex db_mutex_;
  std::unique_ptr<SpoolFile> file_;
  std::int64_t next_id_ = 1;
  std::uint64_t bytes_ = 0;  // what the rows take, as counted by RowBytes
  bool unsynced_ = false;
  std::uint64_t commits_ = 0;
  std::uint64_t syncs_ = 0;

  std::mutex stop_mutex_;  // guards stop_
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::thread syncer_;

  // The link's thread only:
  std::deque<OutgoingMessage> ready_;  // read ahead: the ids after cursor_
  std::int64_t cursor_ = 0;            // the last id handed out
  std::int64_t acknowledged_ = 0;      // every id up to it is acknowledged
  std::int64_t deleted_ = 0;           // every id up to it is deleted
  std::chrono::steady_clock::time_point last_delete_;
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
