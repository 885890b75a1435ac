#include "database_service/group_commit.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "database_service/service_error.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

ServiceError Refused(const char* reason) {
  return ServiceError(pb::STATUS_CODE_RUNTIME_ERROR, reason);
}

// The transaction did not begin: nothing of the batch ran.
struct BeginFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Reason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

GroupCommitter::GroupCommitter(ConnectionPool& pool) : pool_(pool) {
  thread_ = std::thread([this] { RunTimer(); });
}

GroupCommitter::~GroupCommitter() { Stop(); }

void GroupCommitter::Write(const Work& work, const Cancelled& cancelled) {
  auto entry = std::make_shared<Entry>(work, cancelled, true);
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) throw Refused("the database service is stopping");
  entries_.push_back(entry);
  if (!committing_) {
    committing_ = true;
    entry->lead = true;
  }
  while (!entry->done) {
    if (entry->lead) {
      entry->lead = false;
      Lead(lock);
    } else {
      entry->wake.wait(lock);
    }
  }
  lock.unlock();
  if (entry->error) std::rethrow_exception(entry->error);
}

bool GroupCommitter::Queue(Work work, Failed failed) {
  auto entry = std::make_shared<Entry>(std::move(work), Cancelled(), false, std::move(failed));
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  entries_.push_back(std::move(entry));
  // The thread sets its timer by the oldest entry.
  if (entries_.size() == 1) timer_wake_.notify_one();
  return true;
}

void GroupCommitter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  timer_wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void GroupCommitter::Lead(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  const Batch batch = CommitWaiting();
  lock.lock();
  for (const auto& entry : batch) entry->done = true;
  // The oldest waiting Write leads next, so that no newcomer overtakes it;
  // without one the thread commits queued work when it is due.
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [](const auto& entry) { return entry->waited_for; });
  const std::shared_ptr<Entry> next = found != entries_.end() ? *found : nullptr;
  committing_ = next != nullptr;
  if (next) next->lead = true;
  // Woken after the unlock, so that they do not wait for the lock at once;
  // the batch keeps the entries alive.
  lock.unlock();
  if (next) next->wake.notify_one();
  for (const auto& entry : batch) {
    if (entry->waited_for) entry->wake.notify_one();
  }
  // A callback may queue again, which takes the lock.
  for (const auto& entry : batch) {
    if (!entry->waited_for && entry->error && entry->failed) entry->failed(Reason(entry->error));
  }
  timer_wake_.notify_one();
  lock.lock();
}

void GroupCommitter::RunTimer() {
  WriteLog(LogLevel::kDebug, "group commit: Start");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (committing_ || entries_.empty()) {
      if (stopping_ && !committing_) break;
      timer_wake_.wait(lock);
      continue;
    }
    // A write's own caller leads its commit; queued work waits at most
    // kQueuedWorkDelay, and is all committed at a stop.
    const Clock::time_point due = entries_.front()->queued_at + kQueuedWorkDelay;
    if (stopping_ || Clock::now() >= due) {
      committing_ = true;
      Lead(lock);
    } else {
      timer_wake_.wait_until(lock, due);
    }
  }
  WriteLog(LogLevel::kInfo, "group commit: stopped");
}

void GroupCommitter::Fail(Entry& entry, std::exception_ptr error) {
  entry.error = std::move(error);
  if (!entry.waited_for && !entry.failed) {
    WriteLog(LogLevel::kErr, "queued write failed: %s", Reason(entry.error).c_str());
  }
}

GroupCommitter::Batch GroupCommitter::CommitWaiting() {
  Batch batch;
  try {
    pool_.WriteAsService([&](SqliteConnection& db) {
      Batch again;
      while (!RunTransaction(db, batch, again)) {
        // What failed is answered; the rest was rolled back with the
        // transaction and runs again.
        again.clear();
        std::copy_if(batch.begin(), batch.end(), std::back_inserter(again),
                     [](const auto& entry) { return entry->error == nullptr; });
      }
    });
  } catch (const BeginFailure& failure) {
    return AfterFailedBegin(batch, failure.what());
  } catch (...) {
    for (const auto& entry : batch) {
      if (!entry->error) Fail(*entry, std::current_exception());
    }
  }
  begin_backoff_ = kMinBeginBackoff;
  return batch;
}

GroupCommitter::Batch GroupCommitter::AfterFailedBegin(const Batch& batch,
                                                       const std::string& reason) {
  std::uint64_t held_back = 0;
  if (begin_failures_.Allow(&held_back)) {
    WriteLog(LogLevel::kErr,
             "cannot begin a write transaction: %s (%llu more failures not logged); trying again",
             reason.c_str(), static_cast<unsigned long long>(held_back));
  }
  const auto refusal =
      std::make_exception_ptr(Refused(("the database could not be written: " + reason).c_str()));
  Batch answered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A batch of a run again (after a failure that ended the transaction)
    // may hold entries answered already; the others wait again, first.
    for (auto entry = batch.rbegin(); entry != batch.rend(); ++entry) {
      if ((*entry)->error) {
        answered.push_back(*entry);
      } else {
        entries_.push_front(*entry);
      }
    }
    for (auto entry = entries_.begin(); entry != entries_.end();) {
      const bool gave_up = (*entry)->cancelled && (*entry)->cancelled();
      if (gave_up || stopping_) {
        Fail(**entry, refusal);
        answered.push_back(*entry);
        entry = entries_.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  if (answered.empty()) {
    GetSystem().SleepMilliseconds(begin_backoff_.count());
    begin_backoff_ = std::min(begin_backoff_ * 2, kMaxBeginBackoff);
  }
  return answered;
}

std::size_t GroupCommitter::TakeWaiting(Batch& batch, Batch& pending) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t room = batch.size() < kMaxBatch ? kMaxBatch - batch.size() : 0;
  const std::size_t taken = std::min(room, entries_.size());
  for (std::size_t i = 0; i < taken; ++i) {
    batch.push_back(entries_.front());
    pending.push_back(entries_.front());
    entries_.pop_front();
  }
  return taken;
}

bool GroupCommitter::RunTransaction(SqliteConnection& db, Batch& batch, Batch pending) {
  std::optional<WriteTransaction> begun;
  try {
    begun.emplace(db);
  } catch (const SqliteError& e) {
    throw BeginFailure(e.what());
  }
  WriteTransaction& transaction = *begun;
  // Taken once the writer is ours, and again after each round: whatever
  // arrived meanwhile (while a client statement held the writer, or while
  // the round ran) joins this commit.
  while (TakeWaiting(batch, pending) > 0 || !pending.empty()) {
    for (const auto& entry : pending) {
      if (!RunEntry(db, *entry)) return false;
    }
    pending.clear();
  }
  WriteLog(LogLevel::kDebug, "group commit of %zu writes", batch.size());
  try {
    transaction.Commit();
  } catch (...) {
    for (const auto& entry : batch) {
      if (!entry->error) Fail(*entry, std::current_exception());
    }
  }
  return true;
}

bool GroupCommitter::RunEntry(SqliteConnection& db, Entry& entry) {
  // A caller that gave up (its deadline passed while it waited) gets
  // nothing stored behind its back, and no newer write is overtaken.
  // Asking costs a look at the call's completion queue: a write that has
  // hardly waited is taken as still wanted.
  if (entry.cancelled && Clock::now() - entry.queued_at >= kCancelCheckAfter && entry.cancelled()) {
    Fail(entry, std::make_exception_ptr(Refused("the call was cancelled before it was stored")));
    return true;
  }
  try {
    Savepoint savepoint(db);
    entry.work(db);
    savepoint.Release();
  } catch (...) {
    Fail(entry, std::current_exception());
    // Some failures (a full disk, an I/O error) end the transaction.
    if (sqlite3_get_autocommit(db.handle())) return false;
  }
  return true;
}

}  // namespace tessaro_sensor_agent
