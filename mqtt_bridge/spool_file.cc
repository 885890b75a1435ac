/*
 * Keeps queued messages as rows of one SQLite table, under ids that the caller hands out in rising
 * order. The constructor takes a lock file first; Open then decides whether the file at the path
 * is usable, blank, or has to be renamed before a fresh one is made. After that Insert adds
 * batches, ReadAfter pages through them by id, and DeleteThrough and DropOldest remove from the
 * low end, noting each child's newest measuring time in a second table. A failing Statement or
 * Execute throws SpoolError, and writes to the two tables run through InTransaction, so they
 * happen whole or not at all.
 */
#include "mqtt_bridge/spool_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

// Insert binds by position, so its order must match this one. sensor_data stands last because
// ALTER TABLE appends it there in older files; `bytes` keeps RowBytes as it was at the insert.
constexpr char kCreate[] =
    "CREATE TABLE message(id INTEGER PRIMARY KEY, stored_at INTEGER NOT NULL, "
    "bytes INTEGER NOT NULL, topic_suffix TEXT NOT NULL, payload BLOB NOT NULL, "
    "retain INTEGER NOT NULL, serial_number TEXT NOT NULL, child_number INTEGER NOT NULL, "
    "timestamp INTEGER NOT NULL, sensor_data INTEGER NOT NULL DEFAULT 0)";

// Per child device, the newest measuring time of a SensorDataMessage whose
// row was deleted (acknowledged or dropped). It is written with the delete,
// once a second or so, not with every insert: an update of it in each
// commit would add a page to the WAL for every reading.
constexpr char kCreateNewestReading[] =
    "CREATE TABLE IF NOT EXISTS newest_reading(serial_number TEXT PRIMARY KEY, "
    "timestamp INTEGER NOT NULL) WITHOUT ROWID";

// The rows of layouts 1 and 2 have no sensor_data column. Those of layout 2
// are already counted in newest_reading; those of layout 1 never were.
constexpr char kAddSensorData[] =
    "ALTER TABLE message ADD COLUMN sensor_data INTEGER NOT NULL DEFAULT 0";

// A prepared statement, finalized when it goes.
class Statement : private NoCopy {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // When this throws, the destructor does not run; nothing leaks, as SQLite leaves statement_
    // null after a failed prepare.
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      throw SpoolError(std::string("cannot prepare '") + sql + "': " + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void Bind(int index, const std::string& text) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of a copy: `text` must stay alive and
    // unchanged until the statement is reset or finalized. Parameters count from 1, result columns
    // from 0.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  void BindBlob(int index, const std::string& bytes) {
    sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_STATIC);
  }
  // True while rows come; throws SpoolError on failure.
  bool Step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw SpoolError(sqlite3_errmsg(db_));
  }
  void Reset() {
    sqlite3_reset(statement_);
    // A plain reset keeps the bindings; clearing them drops the pointers into the last message's
    // strings.
    sqlite3_clear_bindings(statement_);
  }
  std::int64_t Integer(int column) { return sqlite3_column_int64(statement_, column); }
  std::string Text(int column) {
    // The length comes from SQLite, so zero bytes within a payload survive. NULL and a zero-length
    // blob both give a null pointer, hence the empty string.
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

// Insert stores this figure with the row, and later sums and deletes use the stored one, so a
// changed formula affects new rows only. Example: a topic of 20 bytes, a payload of 200 and a
// serial number of 14 count 20 + 200 + 14 + 48 = 282.
std::uint64_t RowBytes(const OutgoingMessage& message) {
  // The two texts and what a row and its index entry take besides.
  return message.topic_suffix.size() + message.payload.size() + message.serial_number.size() + 48;
}

SpoolFile::SpoolFile(const std::string& path) : path_(path) {
  // Two bridges on one file would publish each other's messages.
  lock_fd_ = open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    throw SpoolError("cannot open '" + path_ + ".lock': errno=" + std::to_string(errno));
  }
  // LOCK_NB fails at once instead of waiting for the other holder. The lock sits on a file of its
  // own, which stays in place when Open renames the database.
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd_);
    throw SpoolError("another bridge holds the spool '" + path_ + "'");
  }
  // No destructor runs for a constructor that throws, so the handle and the lock are released
  // here.
  try {
    Open();
  } catch (const SpoolError&) {
    if (db_ != nullptr) sqlite3_close(db_);
    close(lock_fd_);
    throw;
  }
}

void SpoolFile::Open() {
  std::string problem;
  // An empty answer has two meanings: with db_ set the file is taken as it is, with db_ null it
  // was blank and OpenFresh fills it.
  if (Exists(path_)) problem = Problem();
  if (!problem.empty()) {
    // Problem's statements are finalized by now, so the close succeeds; it has to come before the
    // rename, while the files still have the names SQLite opened.
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
    const std::string aside = path_ + ".damaged-" + std::to_string(std::time(nullptr));
    if (std::rename(path_.c_str(), aside.c_str()) != 0) {
      throw SpoolError("cannot move the spool '" + path_ +
                       "' aside: errno=" + std::to_string(errno));
    }
    // SQLite finds the WAL by the database's name. An old one may hold commits not yet in the main
    // file, and must not lie beside the fresh database.
    for (const char* suffix : {"-wal", "-shm"}) {
      if (Exists(path_ + suffix)) std::rename((path_ + suffix).c_str(), (aside + suffix).c_str());
    }
    WriteLog(LogLevel::kWarning, "the spool '%s' is not usable (%s); moved aside to '%s'",
             path_.c_str(), problem.c_str(), aside.c_str());
  }
  if (db_ == nullptr) OpenFresh();
  wal_fd_ = open((path_ + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
}

SpoolFile::~SpoolFile() {
  if (wal_fd_ >= 0) close(wal_fd_);
  sqlite3_close(db_);
  close(lock_fd_);
}

// Goes from the cheap checks to the costly one: application id, layout, then quick_check, which
// reads through the file. On a refusal db_ may stay open; Open closes it.
std::string SpoolFile::Problem() {
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db_);
  }
  sqlite3_busy_timeout(db_, 1000);
  std::int64_t layout = 0;
  try {
    Statement application(db_, "PRAGMA application_id");
    application.Step();
    const std::int64_t id = application.Integer(0);
    Statement version(db_, "PRAGMA user_version");
    version.Step();
    if (id != kApplicationId) {
      // Id 0 alone does not prove a blank file, as other programs often leave it unset: with one
      // table in it, the file is refused as foreign.
      Statement tables(db_, "SELECT count(*) FROM sqlite_master");
      tables.Step();
      // An empty file is no one's: it is made into a spool.
      if (id == 0 && tables.Integer(0) == 0) {
        // The statements above are still open: close_v2 ends the connection
        // once they are finalized (plain close would refuse and leak it).
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return "";
      }
      return "not a spool of the bridge: application id " + std::to_string(id);
    }
    layout = version.Integer(0);
    // Layouts 1 to 3 pass; 0 or 4 is refused, so a file from a later bridge is moved aside too.
    if (layout < 1 || layout > kLayoutVersion) return "spool layout " + std::to_string(layout);
    Statement check(db_, "PRAGMA quick_check");
    if (!check.Step() || check.Text(0) != "ok") return "damaged: " + check.Text(0);
    // Preparing this fails when a column is missing. sensor_data is not asked for, since layouts 1
    // and 2 get it only further down; an empty table passes.
    Statement(db_,
              "SELECT id, stored_at, bytes, topic_suffix, payload, retain, serial_number, "
              "child_number, timestamp FROM message LIMIT 1")
        .Step();
    Execute("PRAGMA journal_mode=WAL");
    // Unlike the WAL mode, this setting is not stored in the file and has to be made on each
    // connection.
    Execute("PRAGMA synchronous=NORMAL");
  } catch (const SpoolError& e) {
    return e.what();
  }
  if (layout < kLayoutVersion) {
    // A spool of an earlier bridge: its messages stay.
    try {
      // Runs after the try block above has finalized its statements, which could otherwise block
      // the ALTER. The version number changes in the same transaction, so a failure leaves the old
      // layout whole.
      InTransaction([this] {
        Execute(kCreateNewestReading);
        Execute(kAddSensorData);
        Execute(("PRAGMA user_version=" + std::to_string(kLayoutVersion)).c_str());
      });
    } catch (const SpoolError& e) {
      return "layout " + std::to_string(layout) + " not brought to " +
             std::to_string(kLayoutVersion) + ": " + e.what();
    }
  }
  return "";
}

void SpoolFile::OpenFresh() {
  if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    const std::string error = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw SpoolError("cannot create the spool '" + path_ + "': " + error);
  }
  sqlite3_busy_timeout(db_, 1000);
  try {
    // Each Notify of the agent is one commit (its calls come one at a
    // time), and a commit writes every page it changed to the WAL: small
    // pages keep that near the size of one message.
    Execute("PRAGMA page_size=1024");
    // Must follow the page size, which can no longer be changed once the database is in WAL mode.
    Execute("PRAGMA journal_mode=WAL");
    Execute("PRAGMA synchronous=NORMAL");
    // The tables and the application id appear together: if the process dies before the commit,
    // the next start finds id 0 and no table, and makes the file a spool again.
    InTransaction([this] {
      Execute(kCreate);
      Execute(kCreateNewestReading);
      Execute(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
      Execute(("PRAGMA user_version=" + std::to_string(kLayoutVersion)).c_str());
    });
  } catch (const SpoolError&) {
    sqlite3_close(db_);
    // Keeps the constructor's handler from closing the handle a second time.
    db_ = nullptr;
    throw;
  }
}

void SpoolFile::Execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error != nullptr ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw SpoolError(std::string(sql).substr(0, 40) + ": " + text);
  }
}

void SpoolFile::InTransaction(const std::function<void()>& work) {
  Execute("BEGIN");
  try {
    work();
    // Inside the try, so that a commit that fails is rolled back as well. Statements local to
    // `work` are finalized before this point.
    Execute("COMMIT");
  } catch (const SpoolError&) {
    // The result is ignored: after some errors SQLite has already rolled back by itself, and the
    // first error is the one to report.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// max and sum over no rows are NULL, so ifnull turns an empty table into zeros. last_id comes from
// the rows present, not from ids used earlier.
SpoolFile::Contents SpoolFile::contents() {
  Statement statement(db_,
                      "SELECT ifnull(max(id), 0), count(*), ifnull(sum(bytes), 0) FROM message");
  statement.Step();
  return {statement.Integer(0), static_cast<std::uint64_t>(statement.Integer(1)),
          static_cast<std::uint64_t>(statement.Integer(2))};
}

void SpoolFile::Insert(const std::vector<OutgoingMessage>& messages, std::int64_t first_id,
                       std::int64_t stored_at_ms) {
  // With first_id 41, three messages get 41, 42 and 43. An id already in the table breaks the
  // primary key, and the whole batch is rolled back.
  InTransaction([&] {
    Statement insert(db_, "INSERT INTO message VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::int64_t id = first_id;
    for (const OutgoingMessage& message : messages) {
      insert.Bind(1, id++);
      insert.Bind(2, stored_at_ms);
      insert.Bind(3, static_cast<std::int64_t>(RowBytes(message)));
      insert.Bind(4, message.topic_suffix);
      insert.BindBlob(5, message.payload);
      insert.Bind(6, message.retain ? 1 : 0);
      insert.Bind(7, message.serial_number);
      insert.Bind(8, message.child_number);
      insert.Bind(9, message.timestamp);
      insert.Bind(10, message.sensor_data ? 1 : 0);
      insert.Step();
      insert.Reset();
    }
  });
  // The WAL may not have existed when Open tried; after a commit it does. A descriptor once set is
  // kept until the destructor, so SyncWal can use it meanwhile.
  if (wal_fd_ < 0) wal_fd_ = open((path_ + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
}

// Joins what deleted rows left behind with the rows still present. With 100 noted for a child and
// rows at 130 and 120, the result is 130.
std::map<std::string, std::int64_t> SpoolFile::NewestReadings() {
  // Read once, at the start: a scan of the rows is cheaper than an index
  // that every insert would write.
  Statement select(db_,
                   "SELECT serial_number, max(timestamp) FROM (SELECT serial_number, timestamp "
                   "FROM newest_reading UNION ALL SELECT serial_number, timestamp FROM message "
                   "WHERE sensor_data) GROUP BY serial_number");
  std::map<std::string, std::int64_t> newest;
  while (select.Step()) newest[select.Text(0)] = select.Integer(1);
  return newest;
}

// Continues from an id rather than an offset, so deletes between two calls neither skip nor repeat
// rows. sensor_data is not read back into the message.
std::vector<OutgoingMessage> SpoolFile::ReadAfter(std::int64_t id, int limit) {
  Statement select(db_,
                   "SELECT id, topic_suffix, payload, retain, serial_number, child_number, "
                   "timestamp FROM message WHERE id > ? ORDER BY id LIMIT ?");
  select.Bind(1, id);
  select.Bind(2, limit);
  std::vector<OutgoingMessage> messages;
  while (select.Step()) {
    OutgoingMessage message;
    message.spool_id = select.Integer(0);
    message.topic_suffix = select.Text(1);
    message.payload = select.Text(2);
    message.retain = select.Integer(3) != 0;
    message.serial_number = select.Text(4);
    message.child_number = static_cast<std::int32_t>(select.Integer(5));
    message.timestamp = select.Integer(6);
    messages.push_back(std::move(message));
  }
  return messages;
}

SpoolFile::Dropped SpoolFile::DeleteThrough(std::int64_t id) {
  Dropped dropped;
  dropped.last_id = id;
  // One transaction: the newest readings and the delete in one commit.
  InTransaction([&] {
    // The sums and the newest readings must be taken before the DELETE, which removes the rows
    // they come from.
    Statement sum(db_, "SELECT count(*), ifnull(sum(bytes), 0) FROM message WHERE id <= ?");
    sum.Bind(1, id);
    sum.Step();
    dropped.rows = static_cast<std::uint64_t>(sum.Integer(0));
    dropped.bytes = static_cast<std::uint64_t>(sum.Integer(1));
    // The inner max picks each child's newest among the rows going, the one in the update compares
    // it with the noted time. Noted 100 and rows at 90 and 95 leave 100, so a late reading never
    // sets it back.
    Statement newest(db_,
                     "INSERT INTO newest_reading SELECT serial_number, max(timestamp) FROM message "
                     "WHERE id <= ? AND sensor_data GROUP BY serial_number "
                     "ON CONFLICT(serial_number) "
                     "DO UPDATE SET timestamp = max(timestamp, excluded.timestamp)");
    newest.Bind(1, id);
    newest.Step();
    Statement statement(db_, "DELETE FROM message WHERE id <= ?");
    statement.Bind(1, id);
    statement.Step();
  });
  return dropped;
}

// Whole rows go, so more may be freed than asked: for 500 bytes and rows of 282, the second brings
// 564 and ends the loop. Zero bytes drop nothing; too few rows means all go.
SpoolFile::Dropped SpoolFile::DropOldest(std::uint64_t bytes) {
  Dropped dropped;
  {
    // The enclosing block finalizes this read before DeleteThrough removes the rows it walked
    // over.
    Statement select(db_, "SELECT id, bytes FROM message ORDER BY id");
    while (dropped.bytes < bytes && select.Step()) {
      dropped.last_id = select.Integer(0);
      dropped.bytes += static_cast<std::uint64_t>(select.Integer(1));
      ++dropped.rows;
    }
  }
  if (dropped.rows > 0) DeleteThrough(dropped.last_id);
  return dropped;
}

// Oldest means the lowest id, not the smallest time, so a clock set back does not change which row
// is chosen.
std::int64_t SpoolFile::OldestStoredAfter(std::int64_t id) {
  Statement select(db_, "SELECT stored_at FROM message WHERE id > ? ORDER BY id LIMIT 1");
  select.Bind(1, id);
  return select.Step() ? select.Integer(0) : 0;
}

void SpoolFile::SyncWal() {
  // Read once, so the check and the sync use the same descriptor even if Insert sets it meanwhile.
  // Without one there is nothing to do, and a failure is only logged.
  const int fd = wal_fd_;
  if (fd >= 0 && fdatasync(fd) != 0) {
    WriteLog(LogLevel::kWarning, "fdatasync(2) of the spool's WAL failed: errno=%d", errno);
  }
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
