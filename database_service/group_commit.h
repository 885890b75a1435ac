// Group commit: the service's own writes share transactions and syncs. The
// caller of a write that finds no commit in progress leads the next one: it
// takes the writer, then every write waiting (and those that arrive while it
// runs them), runs each in its own savepoint inside one transaction (so that
// one write's failure does not fail the others), commits once and then
// answers each; writes that arrive during the sync wait for the next commit,
// whose leader is the oldest of them. Leading on the caller's own thread
// spares a hand-over to another thread on a busy CPU. Two kinds of write:
//
// - Write: the caller waits until its work is on storage (or failed); a
//   call cancelled before its turn is not run at all;
// - Queue: the caller goes on at once; the work is committed within
//   kQueuedWorkDelay, together with everything queued meanwhile; a failure
//   is logged, or handed to the work's own Failed callback (called on the
//   leader's thread, without the committer's lock) when it has one. For
//   sensor data, which need not cost a sync each.
//
// When the transaction cannot even begin (another process holds the file's
// lock, an I/O error), the leader logs it (at most once a minute, with the
// count of the others), answers the writes whose caller gave up meanwhile
// with the reason, waits (kMinBeginBackoff, doubling up to
// kMaxBeginBackoff) and tries again; nothing waiting is lost.
//
// Write and Queue from any thread; Stop from the owner's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database_service/connection_pool.h"
#include "database_service/log_throttle.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

// Tells whether the caller of a write has given up (its call was cancelled
// or its deadline passed).
using Cancelled = std::function<bool()>;

class GroupCommitter : private NoCopy {
 public:
  using Clock = std::chrono::steady_clock;
  using Work = std::function<void(SqliteConnection&)>;
  // Told the reason when queued work or its commit failed.
  using Failed = std::function<void(const std::string& reason)>;

  // Longest wait of queued work for the start of its commit.
  static constexpr std::chrono::milliseconds kQueuedWorkDelay{100};
  // A Write that has waited this long for its commit is asked whether its
  // caller gave up before it runs.
  static constexpr std::chrono::milliseconds kCancelCheckAfter{1};
  // Writes in one commit at most, so that a stream of arrivals cannot hold
  // a commit back.
  static constexpr std::size_t kMaxBatch = 64;
  // Waits between two tries to begin a transaction after a failure.
  static constexpr std::chrono::milliseconds kMinBeginBackoff{50};
  static constexpr std::chrono::milliseconds kMaxBeginBackoff{1000};

  // Starts the thread that commits queued work nobody else commits in time.
  explicit GroupCommitter(ConnectionPool& pool);
  // Stops (see Stop).
  ~GroupCommitter();

  // Runs `work` in the next commit and returns once that commit is on
  // storage. Throws what `work` threw (its savepoint is rolled back), the
  // SqliteError of a failed commit, or ServiceError when `cancelled` said
  // so before `work` ran (asked once the write has waited
  // kCancelCheckAfter) or the committer has stopped.
  void Write(const Work& work, const Cancelled& cancelled);

  // Queues `work` for a commit that starts within kQueuedWorkDelay; false
  // when the committer has stopped. `failed`, when given, is told of a
  // failure instead of the log.
  bool Queue(Work work, Failed failed = nullptr);

  // Commits what is waiting, then ends the thread. Later calls are refused.
  void Stop();

 private:
  struct Entry {
    Entry(Work entry_work, Cancelled entry_cancelled, bool entry_waited_for,
          Failed entry_failed = nullptr)
        : work(std::move(entry_work)),
          cancelled(std::move(entry_cancelled)),
          failed(std::move(entry_failed)),
          waited_for(entry_waited_for),
          queued_at(Clock::now()) {}
    const Work work;
    const Cancelled cancelled;  // a Write's call; empty when queued
    const Failed failed;        // queued work's own handling of a failure
    const bool waited_for;      // a Write: its caller waits for `done`
    const Clock::time_point queued_at;
    bool done = false;
    bool lead = false;         // a Write's caller is to lead the next commit
    std::exception_ptr error;  // a failed entry's reason
    // Wakes a Write's caller when it is done or is to lead: one thread at a
    // time, so that the next leader does not queue behind the others on a
    // busy CPU.
    std::condition_variable wake;
  };
  using Batch = std::vector<std::shared_ptr<Entry>>;

  // The thread's body: leads a commit when queued work is due.
  void RunTimer();
  // Leads one commit (committing_ is set already) and hands the lead on;
  // `lock` holds mutex_ before and after.
  void Lead(std::unique_lock<std::mutex>& lock);
  // Takes the writer, then the entries waiting, and commits them; returns
  // them with their outcomes.
  Batch CommitWaiting();
  // After a BEGIN that failed with `reason`: puts the entries of `batch` not
  // answered yet back in front of those waiting, answers those whose caller
  // gave up (all, when stopping) and returns the answered ones, after the
  // backoff.
  Batch AfterFailedBegin(const Batch& batch, const std::string& reason);
  // Moves entries waiting (up to kMaxBatch in `batch`) to `batch` and
  // `pending`; returns how many.
  std::size_t TakeWaiting(Batch& batch, Batch& pending);
  // Runs `pending` and every entry that arrives meanwhile in one transaction
  // and commits; `batch` collects them all. Entries that fail are marked so;
  // false when a failure ended the transaction, so that the others have to
  // run again.
  bool RunTransaction(SqliteConnection& db, Batch& batch, Batch pending);
  // False when the entry's failure ended the transaction.
  bool RunEntry(SqliteConnection& db, Entry& entry);
  static void Fail(Entry& entry, std::exception_ptr error);

  ConnectionPool& pool_;

  // Guards entries_, committing_, stopping_ and the `done`, `lead` and
  // `error` of entries that are waited for (set only under it).
  std::mutex mutex_;
  // Wakes the thread: queued work arrived, a commit ended, or Stop.
  std::condition_variable timer_wake_;
  std::deque<std::shared_ptr<Entry>> entries_;  // oldest first
  bool committing_ = false;                     // a leader runs a commit
  bool stopping_ = false;

  // Used by the leader only.
  std::chrono::milliseconds begin_backoff_ = kMinBeginBackoff;
  LogThrottle begin_failures_{std::chrono::seconds(60)};

  std::thread thread_;
};

}  // namespace tessaro_sensor_agent
