/*
 * Buffers outgoing messages in a file, and in memory when the file cannot be used. Push queues a
 * message, a commit writes the whole queue as one batch, TakeFront reads rows back in batches, and
 * acknowledged rows are deleted in groups. mutex_ guards the queue and counters, db_mutex_ the
 * file; where both are held, db_mutex_ is taken first. The read position and the acknowledged mark
 * have no lock, so TakeFront, Restore, Acknowledge, Tidy and figures must not run at the same time
 * as each other.
 */
#include "mqtt_bridge/spool.h"

#include <algorithm>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock time, because stored times are compared again after a restart; a steady clock would
// have no common zero then. Intervals within one run use Clock.
std::int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Spool::Spool(SpoolSettings settings)
    : settings_(std::move(settings)), memory_(settings_.memory_capacity) {
  if (settings_.path.empty()) {
    disk_failed_ = true;
    return;
  }
  try {
    file_ = std::make_unique<SpoolFile>(settings_.path);
    const SpoolFile::Contents contents = file_->contents();
    // Numbering goes on where the file left off: a last id of 40 makes the next one 41, so new
    // rows sort behind the waiting ones.
    next_id_ = contents.last_id + 1;
    rows_ = contents.rows;
    bytes_ = contents.bytes;
    WriteLog(LogLevel::kNotice, "spool '%s': %llu messages waiting from before",
             settings_.path.c_str(), static_cast<unsigned long long>(rows_));
  } catch (const SpoolError& e) {
    // Without file_ this object stays in memory for good, unlike after a failed write, where Push
    // tries the file again.
    file_.reset();
    disk_failed_ = true;
    WriteLog(LogLevel::kErr, "no spool, messages are kept in memory only: %s", e.what());
  }
  last_delete_ = Clock::now();
  // Started last, so that the thread finds the fields above already set.
  if (file_) syncer_ = std::thread([this] { RunSyncer(); });
}

void Spool::RunSyncer() {
  const auto interval = settings_.commit_interval.count() > 0
                            ? std::chrono::milliseconds(settings_.commit_interval)
                            : kSyncInterval;
  std::unique_lock<std::mutex> lock(stop_mutex_);
  while (!stop_changed_.wait_for(lock, interval, [this] { return stop_; })) {
    // Released during the disk work, so the destructor can set stop_ without waiting for it.
    lock.unlock();
    CommitDue();
    // The sync runs without the lock: a slow disk holds up no commit.
    bool due = false;
    {
      std::lock_guard<std::mutex> db_lock(db_mutex_);
      due = unsynced_;
      // Cleared before the sync, not after: a commit that lands while the sync runs sets it again
      // and is covered by the next round.
      unsynced_ = false;
      if (due) ++syncs_;
    }
    if (due) file_->SyncWal();
    lock.lock();
  }
}

Spool::~Spool() {
  if (syncer_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(stop_mutex_);
      stop_ = true;
    }
    stop_changed_.notify_all();
    syncer_.join();
  }
  // With a commit interval, messages pushed since the last round are still queued and would be
  // lost here.
  CommitDue();
  std::lock_guard<std::mutex> db_lock(db_mutex_);
  if (!file_) return;
  try {
    // Acknowledged rows left in the file would be published again after the next start.
    if (acknowledged_ > deleted_) file_->DeleteThrough(acknowledged_);
  } catch (const SpoolError& e) {
    WriteLog(LogLevel::kWarning, "spool: %s", e.what());
  }
  file_->SyncWal();
}

std::optional<OutgoingMessage> Spool::Push(OutgoingMessage message) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (disk_failed_) {
    // The file is tried again once the memory buffer is empty, so that
    // what is in memory still goes out before what comes after it.
    if (!file_ || memory_.size() > 0) return memory_.Push(std::move(message));
    disk_failed_ = false;
    WriteLog(LogLevel::kNotice, "spool '%s': trying the file again", settings_.path.c_str());
  }
  // The ticket is this message's place in the count of all queued ones. Say ticket 1 is being
  // written while 2 and 3 arrive: both wait, then one of them commits the two together and
  // committed_ becomes 3, which releases both.
  const std::uint64_t ticket = ++queued_;
  pending_.push_back(std::move(message));
  // With a commit interval the syncer commits; otherwise this Push returns
  // once a commit took its message, its own or the one running.
  if (settings_.commit_interval.count() > 0) return std::nullopt;
  while (committed_ < ticket) {
    if (writing_) {
      written_.wait(lock);
    } else {
      CommitPending(lock);
    }
  }
  return std::nullopt;
}

// Call with mutex_ held and writing_ false. The lock is dropped during the write so that other
// threads can go on queueing; writing_ keeps them from starting a second commit.
void Spool::CommitPending(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  std::vector<OutgoingMessage> batch(std::make_move_iterator(pending_.begin()),
                                     std::make_move_iterator(pending_.end()));
  pending_.clear();
  const std::uint64_t last = queued_;
  lock.unlock();
  std::string error;
  const bool stored = Insert(batch, &error);
  lock.lock();
  writing_ = false;
  // Advances even when the write failed, since the batch then moves to memory; otherwise the
  // waiting Push calls would never return.
  committed_ = last;
  if (stored) {
    rows_ += batch.size();
  } else {
    if (!disk_failed_) {
      WriteLog(LogLevel::kErr, "cannot write the spool '%s', keeping messages in memory: %s",
               settings_.path.c_str(), error.c_str());
    }
    disk_failed_ = true;
    for (OutgoingMessage& kept : batch) {
      const std::optional<OutgoingMessage> lost = memory_.Push(std::move(kept));
      if (lost) {
        WriteLog(LogLevel::kWarning, "MQTT MESSAGE LOST (the buffer is full): '%s':'%d':'%lld'",
                 lost->serial_number.c_str(), lost->child_number,
                 static_cast<long long>(lost->timestamp));
      }
    }
  }
  written_.notify_all();
}

// False means that the batch was not stored and the caller must keep it. A failure to drop old
// rows is only logged, because the batch itself is in the file by then.
bool Spool::Insert(std::vector<OutgoingMessage>& batch, std::string* error) {
  std::lock_guard<std::mutex> db_lock(db_mutex_);
  try {
    file_->Insert(batch, next_id_, NowMilliseconds());
  } catch (const SpoolError& e) {
    *error = e.what();
    return false;
  }
  next_id_ += static_cast<std::int64_t>(batch.size());
  ++commits_;
  for (const OutgoingMessage& message : batch) bytes_ += RowBytes(message);
  unsynced_ = true;
  if (bytes_ > settings_.max_bytes) {
    // A little more than needed, so that the next batches do not drop again.
    try {
      // With a limit of 100,000,000 bytes and 100,500,000 stored, this asks for 1,500,000: the
      // excess plus one percent of the limit.
      const SpoolFile::Dropped dropped =
          file_->DropOldest(bytes_ - settings_.max_bytes + settings_.max_bytes / 100);
      bytes_ -= std::min(bytes_, dropped.bytes);
      // Taking mutex_ here cannot deadlock, because CommitPending released it before calling.
      std::lock_guard<std::mutex> lock(mutex_);
      spool_dropped_ += dropped.rows;
      rows_ -= std::min(rows_, dropped.rows);
    } catch (const SpoolError& e) {
      WriteLog(LogLevel::kWarning, "spool: cannot drop the oldest messages: %s", e.what());
    }
  }
  return true;
}

void Spool::CommitDue() {
  std::unique_lock<std::mutex> lock(mutex_);
  // When a commit is already running there is nothing to do here; messages queued meanwhile wait
  // for the next one.
  if (!writing_ && !pending_.empty() && !disk_failed_) CommitPending(lock);
}

// Rows from the file go first; memory is used only when the file yields nothing more.
std::optional<OutgoingMessage> Spool::TakeFront() {
  if (ready_.empty()) Refill();
  if (!ready_.empty()) {
    OutgoingMessage message = std::move(ready_.front());
    ready_.pop_front();
    cursor_ = message.spool_id;
    return message;
  }
  return memory_.TakeFront();
}

void Spool::Refill() {
  std::lock_guard<std::mutex> db_lock(db_mutex_);
  if (!file_) return;
  try {
    // ready_ is empty at this point, so cursor_ is the last row handed out and no row is queued
    // twice.
    for (OutgoingMessage& message : file_->ReadAfter(cursor_, kReadAhead)) {
      ready_.push_back(std::move(message));
    }
  } catch (const SpoolError& e) {
    WriteLog(LogLevel::kErr, "cannot read the spool '%s': %s", settings_.path.c_str(), e.what());
  }
}

std::vector<OutgoingMessage> Spool::Restore(std::vector<OutgoingMessage> messages) {
  // The connection went: what it had acknowledged is not published again
  // after a restart during the outage.
  if (acknowledged_ > deleted_) DeleteAcknowledged();
  std::vector<OutgoingMessage> in_memory;
  for (OutgoingMessage& message : messages) {
    if (message.spool_id > 0) {
      // Read again from the file, from the first of them on.
      cursor_ = std::min(cursor_, message.spool_id - 1);
      // The read-ahead rows lie behind the restored ones and would overtake them. If 11 to 13 come
      // back, cursor_ drops to 10 and the next Refill reads from 11 on.
      ready_.clear();
    } else {
      in_memory.push_back(std::move(message));
    }
  }
  return memory_.Restore(std::move(in_memory));
}

// Keeps one high mark, and deletion removes everything up to it. Acknowledging 15 therefore also
// covers 14, so calls must come in id order.
void Spool::Acknowledge(const OutgoingMessage& message) {
  if (message.spool_id <= acknowledged_) return;
  acknowledged_ = message.spool_id;
  std::uint64_t waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting = ++acknowledged_rows_;
  }
  if (waiting >= kDeleteBatch || Clock::now() - last_delete_ >= std::chrono::seconds(1)) {
    DeleteAcknowledged();
  }
}

// Covers a quiet spell, when no further Acknowledge comes to delete the last few rows.
void Spool::Tidy() {
  if (acknowledged_ > deleted_ && Clock::now() - last_delete_ >= std::chrono::seconds(1)) {
    DeleteAcknowledged();
  }
}

void Spool::DeleteAcknowledged() {
  // Set even if the delete fails, so that Tidy leaves a second before it tries again.
  last_delete_ = Clock::now();
  std::uint64_t deleted = 0;
  {
    std::lock_guard<std::mutex> db_lock(db_mutex_);
    if (!file_ || acknowledged_ <= deleted_) return;
    try {
      const SpoolFile::Dropped gone = file_->DeleteThrough(acknowledged_);
      deleted = gone.rows;
      bytes_ -= std::min(bytes_, gone.bytes);
      deleted_ = acknowledged_;
      unsynced_ = true;
    } catch (const SpoolError& e) {
      WriteLog(LogLevel::kWarning, "spool: cannot delete published messages: %s", e.what());
      return;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Both counters change under one lock, so size() stays steady: 100 rows with 20 acknowledged
  // count as 80, and so do 80 rows with none.
  rows_ -= std::min(rows_, deleted);
  acknowledged_rows_ = 0;
}

std::size_t Spool::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(rows_ - std::min(rows_, acknowledged_rows_)) + pending_.size() +
         memory_.size();
}

std::uint64_t Spool::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spool_dropped_ + memory_.dropped();
}

std::map<std::string, std::int64_t> Spool::NewestReadings() {
  std::lock_guard<std::mutex> db_lock(db_mutex_);
  if (!file_) return {};
  try {
    return file_->NewestReadings();
  } catch (const SpoolError& e) {
    WriteLog(LogLevel::kWarning, "spool: %s", e.what());
    return {};
  }
}

std::uint64_t Spool::commits() const {
  std::lock_guard<std::mutex> db_lock(db_mutex_);
  return commits_;
}

std::uint64_t Spool::syncs() const {
  std::lock_guard<std::mutex> db_lock(db_mutex_);
  return syncs_;
}

SpoolFigures Spool::figures() {
  // Deleting first keeps published rows out of on_disk; if that fails, the query below still skips
  // them by their id.
  if (acknowledged_ > deleted_) DeleteAcknowledged();
  SpoolFigures figures;
  std::int64_t oldest = 0;
  {
    std::lock_guard<std::mutex> db_lock(db_mutex_);
    if (file_) {
      try {
        oldest = file_->OldestStoredAfter(acknowledged_);
      } catch (const SpoolError& e) {
        WriteLog(LogLevel::kWarning, "spool: %s", e.what());
      }
    }
  }
  if (oldest > 0)
    figures.oldest_age_seconds = std::max<std::int64_t>(0, (NowMilliseconds() - oldest) / 1000);
  // size() and dropped() lock mutex_ themselves, so they must be called before it is taken below;
  // std::mutex cannot be locked twice by one thread.
  figures.depth = size();
  figures.dropped = dropped();
  std::lock_guard<std::mutex> lock(mutex_);
  figures.on_disk = rows_;
  figures.durable = !disk_failed_;
  return figures;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
