/*
 * Collects received sensor messages in memory and writes them in batches as jobs of a
 * GroupCommitter. Queue appends to queued_ and asks for a job unless one is already waiting; the
 * job, StoreBatch, takes the whole queue, inserts the messages, then corrects times of receipt and
 * prunes old rows in the same transaction. If the commit fails, KeepForNextCommit puts the batch
 * back at the front of the queue. mutex_ guards queued_ and store_queued_ and is not held during
 * the database work, so new messages can be queued meanwhile.
 */
#include "database_service/sensor_data_store.h"

#include <cmath>
#include <iterator>

#include "database_service/typed_value.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// Fills three parameters in a row: with `first` 3 these are ?3, ?4 and ?5, so the SQL must name
// the three columns side by side in this order.
void BindSensor(Statement& statement, int first, const pb::Sensor& sensor) {
  statement.Bind(first, static_cast<std::int64_t>(sensor.device_class()))
      .Bind(first + 1, static_cast<std::int64_t>(sensor.product_id()))
      .Bind(first + 2, static_cast<std::int64_t>(sensor.endpoint_address()));
}

std::int64_t InsertMessage(SqliteConnection& db, const pb::SensorDataMessage& message,
                           std::int64_t now) {
  Statement insert = db.Prepare(
      "INSERT INTO main.sensor_data_message (received_at, serial_number, child_number, rssi, "
      "timestamp, feature, battery_voltage, node_type, repeater_child_number) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  // Parameter 7 is missing from this chain because the battery voltage may have to be stored as
  // NULL; it is bound below.
  insert.Bind(1, now)
      .Bind(2, message.serial_number())
      .Bind(3, static_cast<std::int64_t>(message.child_number()))
      .Bind(4, static_cast<std::int64_t>(message.rssi()))
      .Bind(5, static_cast<std::int64_t>(message.timestamp()))
      .Bind(6, static_cast<std::int64_t>(message.feature()))
      .Bind(8, static_cast<std::int64_t>(message.node_type()))
      .Bind(9, static_cast<std::int64_t>(message.repeater_child_number()));
  // The agent sends NaN when the report carried no battery voltage.
  if (std::isnan(message.battery_voltage())) {
    insert.BindNull(7);
  } else {
    insert.Bind(7, message.battery_voltage());
  }
  insert.Run();
  // The table's id is its rowid, chosen by SQLite. It is read right after the insert, since an
  // insert into another rowid table on this connection would replace it.
  return sqlite3_last_insert_rowid(db.handle());
}

void InsertValues(SqliteConnection& db, std::int64_t id, const pb::SensorDataMessage& message) {
  // Counts from 0 in the order of the message. With message_id it forms the primary key, so it
  // must not repeat within one message.
  std::int64_t position = 0;
  for (const pb::SensorData& data : message.data()) {
    Statement insert = db.Prepare(
        "INSERT INTO main.sensor_data_value (message_id, position, device_class, product_id, "
        "endpoint_address, value_type, value_case, value) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.Bind(1, id).Bind(2, position++);
    BindSensor(insert, 3, data.sensor());
    insert.Bind(6, static_cast<std::int64_t>(data.value_type()));
    // Is given the first of the two parameters left, ?7 for value_case and ?8 for value.
    BindTypedValue(insert, 7, data);
    insert.Run();
  }
}

void InsertEvents(SqliteConnection& db, std::int64_t id, const pb::SensorDataMessage& message) {
  std::int64_t position = 0;
  for (const pb::SensorEvent& event : message.events()) {
    Statement insert = db.Prepare(
        "INSERT INTO main.sensor_data_event (message_id, position, device_class, product_id, "
        "endpoint_address, type, value_type, detected) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.Bind(1, id).Bind(2, position++);
    BindSensor(insert, 3, event.sensor());
    insert.Bind(6, static_cast<std::int64_t>(event.type()))
        .Bind(7, static_cast<std::int64_t>(event.value_type()));
    // NULL in `detected` marks an event that carries no detection value, as distinct from 0, which
    // means not detected.
    if (event.has_detection_event_value()) {
      insert.Bind(8, static_cast<std::int64_t>(event.detection_event_value().detected() ? 1 : 0));
    } else {
      insert.BindNull(8);
    }
    insert.Run();
  }
}

}  // namespace

// clock_ and boot_clock_ must be declared before last_wall_ and last_boot_ in the class, because
// members are initialised in that order and the last two call them. The wall clock is later called
// both under mutex_ and without it, so it must bear calls from several threads at once.
SensorDataStore::SensorDataStore(GroupCommitter& committer, RetentionLimits limits, WallClock clock,
                                 BootClock boot_clock)
    : committer_(committer),
      limits_(limits),
      clock_(std::move(clock)),
      boot_clock_(std::move(boot_clock)),
      last_wall_(clock_()),
      last_boot_(boot_clock_()) {}

bool SensorDataStore::Queue(const pb::SensorDataMessage& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queued_.size() >= kMaxQueuedMessages) return false;
  // The job is asked for before the message is added, so a message refused with false is not
  // stored later after all. The job cannot miss the message either: it needs mutex_ to take the
  // queue.
  if (!store_queued_ && !QueueStore()) return false;
  // The time of receipt is taken here, not at the commit, so waiting or a failed commit does not
  // make the message look newer.
  queued_.push_back(Received{message, clock_()});
  return true;
}

// Called with mutex_ held. Both callbacks lock that mutex, which is not recursive, so the
// committer must not run them inside its own Queue call.
bool SensorDataStore::QueueStore() {
  // Shared by both callbacks: the first fills it when it runs, and the second finds the same
  // messages there if the commit fails.
  auto batch = std::make_shared<Batch>();
  if (!committer_.Queue(
          [this, batch](SqliteConnection& db) { StoreBatch(db, *batch); },
          [this, batch](const std::string& reason) { KeepForNextCommit(*batch, reason); })) {
    return false;
  }
  store_queued_ = true;
  return true;
}

void SensorDataStore::KeepForNextCommit(Batch& batch, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Taken now for the log line, because the batch is emptied below.
  const std::size_t count = batch.size();
  // Older than anything queued meanwhile: they go first. The queue may
  // exceed kMaxQueuedMessages by them; new messages are refused until it
  // is below again.
  queued_.insert(queued_.begin(), std::make_move_iterator(batch.begin()),
                 std::make_move_iterator(batch.end()));
  batch.clear();
  // A message that came in after the batch was taken may already have asked for a job; that job
  // then takes the returned messages too.
  const bool kept = store_queued_ || QueueStore();
  std::uint64_t held_back = 0;
  if (commit_failures_.Allow(&held_back)) {
    WriteLog(LogLevel::kErr,
             "sensor data messages not stored: %s; %zu %s (%llu more failures not "
             "logged)",
             reason.c_str(), count, kept ? "kept for the next commit" : "lost, the service stops",
             static_cast<unsigned long long>(held_back));
  }
}

void SensorDataStore::StoreBatch(SqliteConnection& db, Batch& batch) {
  // A batch that already holds messages, as when the same callback runs again, is stored as it is;
  // a second swap would exchange it for newer ones.
  if (batch.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queued_);
    // Cleared under the same lock as the swap, so the next message to arrive asks for a new job.
    store_queued_ = false;
  }
  std::int64_t stored = 0;
  for (const Received& received : batch) {
    // One message that does not store costs only itself.
    try {
      // Covers the message with its values and events: if one event fails, no message row is left
      // without its parts.
      Savepoint savepoint(db);
      const std::int64_t id = InsertMessage(db, received.message, received.received_at);
      InsertValues(db, id, received.message);
      InsertEvents(db, id, received.message);
      savepoint.Release();
      ++stored;
    } catch (const SqliteError& e) {
      // A failure that ended the transaction (a full disk, an I/O error)
      // took the batch with it; the committer logs it.
      if (sqlite3_get_autocommit(db.handle())) throw;
      // The transaction is still open here, so the loop goes on with the next message.
      WriteLog(LogLevel::kErr, "sensor data message of '%s' not stored: %s",
               received.message.serial_number().c_str(), e.what());
    }
  }
  // Neither the redating nor the prune may cost the readings just stored.
  std::int64_t now = clock_();
  try {
    Savepoint savepoint(db);
    // If Redate throws, `now` keeps the plain clock reading and the prune can still run.
    now = Redate(db);
    savepoint.Release();
  } catch (const SqliteError& e) {
    if (sqlite3_get_autocommit(db.handle())) throw;
    WriteLog(LogLevel::kErr, "time of receipt of sensor data not corrected: %s", e.what());
  }
  try {
    Savepoint savepoint(db);
    Prune(db, now, stored);
    savepoint.Release();
  } catch (const SqliteError& e) {
    if (sqlite3_get_autocommit(db.handle())) throw;
    std::uint64_t held_back = 0;
    if (prune_failures_.Allow(&held_back)) {
      WriteLog(LogLevel::kErr, "sensor data not pruned: %s (%llu more failures not logged)",
               e.what(), static_cast<unsigned long long>(held_back));
    }
  }
  WriteLog(LogLevel::kDebug, "sensor data messages stored: %lld", static_cast<long long>(stored));
}

// Compares how far the wall clock and the boot clock have moved since the last call. If the wall
// clock went from 1000 to 5000 while the boot clock went from 50 to 60, the step is 3990: a row
// dated 1005 was 5 s old at the old clock's 1010, and moves to 4995, still 5 s old at 5000.
// last_wall_ and last_boot_ are used without mutex_, so calls must not overlap.
std::int64_t SensorDataStore::Redate(SqliteConnection& db) {
  const std::int64_t now = clock_();
  const std::int64_t boot = boot_clock_();
  const std::int64_t step = (now - last_wall_) - (boot - last_boot_);
  if (step > kClockStepSeconds) {
    // Everything received before the step is dated by the clock before it:
    // at most the old clock's time now.
    db.Prepare(
          "UPDATE main.sensor_data_message SET received_at = received_at + ?1 "
          "WHERE received_at <= ?2")
        .Bind(1, step)
        .Bind(2, now - step)
        .Run();
    WriteLog(LogLevel::kNotice,
             "the wall clock was set forward by %lld s: sensor data received before keep their "
             "age",
             static_cast<long long>(step));
  }
  // Such rows carry a date from before the clock was set, and their real age is unknown. Dating
  // them now gives them a full retention period instead of having the prune remove them at once.
  if (now >= kEarliestSetTime) {
    db.Prepare("UPDATE main.sensor_data_message SET received_at = ?1 WHERE received_at < ?2")
        .Bind(1, now)
        .Bind(2, kEarliestSetTime)
        .Run();
  }
  // Reached only when no update threw; otherwise the old pair stays and the next batch measures
  // the same step again.
  last_wall_ = now;
  last_boot_ = boot;
  return now;
}

// Each of the two deletes removes at most `limit` rows, which bounds the length of the
// transaction; adding `stored` lets the removal keep pace with a large batch. With a highest id of
// 120 and max_messages 100, ids up to 20 go and 21 to 120 stay. In an empty table max(id) is NULL
// and nothing matches.
void SensorDataStore::Prune(SqliteConnection& db, std::int64_t now, std::int64_t stored) {
  const std::int64_t limit = kMaxPrunedPerStore + stored;
  // Values and events go with their message (ON DELETE CASCADE).
  db.Prepare(
        "DELETE FROM main.sensor_data_message WHERE id IN (SELECT id FROM "
        "main.sensor_data_message WHERE received_at < ?1 ORDER BY received_at LIMIT ?2)")
      .Bind(1, now - limits_.max_age_seconds)
      .Bind(2, limit)
      .Run();
  // Ids grow by one per message, so every id above max(id) - N belongs to the
  // newest N messages: a bound found in the index instead of a count.
  db.Prepare(
        "DELETE FROM main.sensor_data_message WHERE id IN (SELECT id FROM "
        "main.sensor_data_message WHERE id <= (SELECT max(id) FROM main.sensor_data_message) "
        "- ?1 ORDER BY id LIMIT ?2)")
      .Bind(1, limits_.max_messages)
      .Bind(2, limit)
      .Run();
  // A deferred foreign key that a delete broke would fail the commit, and
  // with it every write of the commit: the prune gives way instead.
  int deferred = 0;
  int highest = 0;
  if (sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_DEFERRED_FKS, &deferred, &highest, 0) ==
          SQLITE_OK &&
      deferred != 0) {
    // The exception ends the savepoint in StoreBatch, which undoes both deletes; the messages just
    // stored are still committed, and the next batch tries the prune again.
    throw SqliteError("a foreign key still references the sensor data to remove",
                      SQLITE_CONSTRAINT_FOREIGNKEY);
  }
}

}  // namespace tessaro_sensor_agent
