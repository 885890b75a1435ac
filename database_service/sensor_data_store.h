// Keeps the sensor data that the agent hands the "database-manager" sink:
// every SensorDataMessage with its values and events. Messages are queued
// and stored together in the next group commit, which starts within
// GroupCommitter::kQueuedWorkDelay, so that readings do not cost a sync each;
// the same commit prunes the stored data to the retention limits, so that
// the gateway's storage never fills. A prune that fails (whatever the
// database holds) costs only itself, never the readings of its commit. A
// commit that fails (a full disk, an I/O error) keeps its messages queued,
// first, for the next one.
//
// A gateway without a battery-backed clock starts in 1970 or at an old date
// until the clock is set: readings received before it was set keep the age
// they had when it was set. A step of the wall clock against the boot clock
// moves their time of receipt by the step, and a time of receipt before
// kEarliestSetTime (left by a run that ended before the clock was set) counts
// as the time at which the service first sees the clock set. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "database_service/group_commit.h"
#include "database_service/log_throttle.h"
#include "database_service/wall_clock.h"
#include "device_gateway/platform/no_copy.h"
#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent {

struct RetentionLimits {
  // Messages received longer ago than this go. The time of receipt counts,
  // not the reading's own timestamp: readings uploaded late, or from a child
  // with a wrong clock, are kept as long as the others.
  std::int64_t max_age_seconds;
  // At most this many messages stay; the oldest go first.
  std::int64_t max_messages;
};

class SensorDataStore : private NoCopy {
 public:
  // Messages removed at most per commit beyond those the commit stores, so
  // that catching up after a change of limits or clock never holds the
  // writer long.
  static constexpr std::int64_t kMaxPrunedPerStore = 1000;
  // Messages waiting for their commit at most; more mean that storage cannot
  // keep up, and Queue refuses them.
  static constexpr std::size_t kMaxQueuedMessages = 4096;
  // A wall clock that moved this much more than the boot clock was set.
  static constexpr std::int64_t kClockStepSeconds = 60;
  // A wall clock before this (2024-01-01) has not been set yet.
  static constexpr std::int64_t kEarliestSetTime = 1704067200;

  SensorDataStore(GroupCommitter& committer, RetentionLimits limits, WallClock clock,
                  BootClock boot_clock = SystemBootClock());

  // Queues the message for the next commit; false when kMaxQueuedMessages
  // wait already or the committer has stopped.
  bool Queue(const tessaro_sensor_grpc_service::SensorDataMessage& message);

 private:
  struct Received {
    tessaro_sensor_grpc_service::SensorDataMessage message;
    std::int64_t received_at;
  };
  using Batch = std::vector<Received>;

  // The committer's work: stores `batch` (taking the queued messages on its
  // first run; a run again after a lost transaction stores the same ones).
  void StoreBatch(SqliteConnection& db, Batch& batch);
  // Moves the time of receipt of readings received before the wall clock
  // was set; returns the wall clock's time.
  std::int64_t Redate(SqliteConnection& db);
  void Prune(SqliteConnection& db, std::int64_t now, std::int64_t stored);
  // Queues a StoreBatch with the committer; mutex_ held. False when the
  // committer has stopped.
  bool QueueStore();
  // Puts the messages of a batch whose commit failed back in front.
  void KeepForNextCommit(Batch& batch, const std::string& reason);

  GroupCommitter& committer_;
  const RetentionLimits limits_;
  const WallClock clock_;
  const BootClock boot_clock_;
  // Both clocks when last read by the committer: a step of one against the
  // other is a setting of the wall clock.
  std::int64_t last_wall_;
  std::int64_t last_boot_;
  LogThrottle prune_failures_{std::chrono::seconds(60)};
  LogThrottle commit_failures_{std::chrono::seconds(60)};

  // Guards queued_ and store_queued_ (taken before the committer's own lock).
  std::mutex mutex_;
  Batch queued_;
  // A StoreBatch is queued with the committer and has not taken queued_ yet.
  bool store_queued_ = false;
};

}  // namespace tessaro_sensor_agent
