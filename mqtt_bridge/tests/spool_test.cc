// The spool between Notify and the broker: what it holds survives a restart
// in its order, acknowledged messages go, a damaged or foreign file is moved
// aside for a fresh one, the size limit drops the oldest and counts them,
// concurrent pushes share transactions, and without a usable file the
// messages are kept in memory.
#include "mqtt_bridge/spool.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "device_gateway/platform/tests/temporary_directory.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

OutgoingMessage Message(int n, int child = 1) {
  OutgoingMessage message;
  message.topic_suffix = "SN" + std::to_string(child) + "/reading";
  message.payload = "{\"n\":" + std::to_string(n) + "}";
  message.serial_number = "SN" + std::to_string(child);
  message.child_number = child;
  message.timestamp = n;
  return message;
}

std::vector<std::int64_t> TakeAll(Spool& spool, std::vector<OutgoingMessage>* taken = nullptr) {
  std::vector<std::int64_t> timestamps;
  while (auto message = spool.TakeFront()) {
    timestamps.push_back(message->timestamp);
    if (taken != nullptr) taken->push_back(*message);
  }
  return timestamps;
}

std::vector<std::int64_t> Range(int first, int last) {
  std::vector<std::int64_t> numbers;
  for (int n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The files in `directory` whose names start with `prefix`.
std::vector<std::string> FilesStartingWith(const std::string& directory,
                                           const std::string& prefix) {
  std::vector<std::string> names;
  DIR* listing = opendir(directory.c_str());
  while (listing != nullptr) {
    const struct dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  if (listing != nullptr) closedir(listing);
  return names;
}

class SpoolTest : public ::testing::Test {
 protected:
  SpoolSettings Settings() const {
    SpoolSettings settings;
    settings.path = directory_.Join("bridge.spool");
    settings.memory_capacity = 100;
    return settings;
  }
  TemporaryDirectory directory_;
};

TEST_F(SpoolTest, ARestartKeepsWhatWasNotAcknowledgedInItsOrder) {
  {
    Spool spool(Settings());
    for (int n = 1; n <= 6; ++n) EXPECT_FALSE(spool.Push(Message(n)));
    std::vector<OutgoingMessage> taken;
    ASSERT_EQ(TakeAll(spool, &taken), Range(1, 6));
    spool.Acknowledge(taken[0]);
    spool.Acknowledge(taken[1]);
    EXPECT_EQ(spool.size(), 4u);
  }  // a clean stop; a killed bridge is the end-to-end test's
  Spool spool(Settings());
  EXPECT_EQ(spool.size(), 4u);
  for (int n = 7; n <= 8; ++n) spool.Push(Message(n));
  EXPECT_EQ(TakeAll(spool), Range(3, 8));
  EXPECT_TRUE(spool.figures().durable);
}

TEST_F(SpoolTest, MessagesPutBackAfterALostConnectionComeOutAgainFirst) {
  Spool spool(Settings());
  for (int n = 1; n <= 5; ++n) spool.Push(Message(n));
  std::vector<OutgoingMessage> taken;
  TakeAll(spool, &taken);
  spool.Acknowledge(taken[0]);
  EXPECT_TRUE(spool.Restore({taken[1], taken[2], taken[3], taken[4]}).empty());
  spool.Push(Message(6));
  EXPECT_EQ(TakeAll(spool), Range(2, 6));
}

// A file that is no spool of the bridge is never used and never emptied:
// it is renamed, with its content, and a fresh spool takes its place.
TEST_F(SpoolTest, ADamagedOrForeignFileIsMovedAsideAndAFreshOneMade) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"text", [](const std::string& path) { std::ofstream(path) << "not a database at all\n"; }},
      {"foreign database",
       [](const std::string& path) {
         sqlite3* db = nullptr;
         sqlite3_open(path.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE reading(x); INSERT INTO reading VALUES (1)", nullptr,
                      nullptr, nullptr);
         sqlite3_close(db);
       }},
      {"damaged spool",
       [](const std::string& path) {
         {
           SpoolSettings settings;
           settings.path = path;
           Spool spool(settings);
           for (int n = 0; n < 2000; ++n) spool.Push(Message(n));
         }
         // Pages of the table overwritten in the middle of the file.
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(4096 * 3);
         const std::string garbage(4096 * 4, '\x5a');
         file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       }},
  };
  for (const auto& c : cases) {
    TemporaryDirectory directory;
    SpoolSettings settings = Settings();
    settings.path = directory.Join("bridge.spool");
    c.make(settings.path);
    const std::string before = ReadFile(settings.path);
    Spool spool(settings);
    const std::vector<std::string> aside =
        FilesStartingWith(directory.path(), "bridge.spool.damaged-");
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(ReadFile(directory.Join(aside[0])), before) << c.name;
    EXPECT_EQ(spool.size(), 0u) << c.name;
    spool.Push(Message(1));
    EXPECT_EQ(TakeAll(spool), Range(1, 1)) << c.name;
    EXPECT_TRUE(spool.figures().durable) << c.name;
  }
}

// What a restarted bridge catches up from: per child, the newest measuring
// time that the spool ever took, acknowledged (its row deleted) or not, of
// the agent's messages only.
TEST_F(SpoolTest, TheNewestReadingOfEachChildOutlivesItsMessages) {
  auto reading = [](int n, int child) {
    OutgoingMessage message = Message(n, child);
    message.sensor_data = true;
    return message;
  };
  {
    Spool spool(Settings());
    for (int n : {5, 9, 7}) spool.Push(reading(n, 1));
    spool.Push(reading(3, 2));
    spool.Push(Message(100, 3));  // a message of the bridge's own
    std::vector<OutgoingMessage> taken;
    TakeAll(spool, &taken);
    for (const OutgoingMessage& message : taken) spool.Acknowledge(message);
    spool.Tidy();
    // Not acknowledged when the bridge stops: their rows stay.
    spool.Push(reading(4, 2));
    spool.Push(reading(11, 4));
  }
  Spool spool(Settings());
  EXPECT_EQ(spool.size(), 2u);
  const std::map<std::string, std::int64_t> expected = {{"SN1", 9}, {"SN2", 4}, {"SN4", 11}};
  EXPECT_EQ(spool.NewestReadings(), expected);
  EXPECT_TRUE(Spool(SpoolSettings{}).NewestReadings().empty());  // memory only
}

// A spool of an earlier layout (1: no newest readings, 2: no sensor_data
// column) is brought to the current one with its messages, not moved aside:
// an upgrade of the package in the middle of an outage keeps them, and what
// layout 2 knew of the newest readings stays.
TEST_F(SpoolTest, ASpoolOfAnEarlierLayoutKeepsItsMessages) {
  struct Case {
    const char* name;
    const char* downgrade;
    std::map<std::string, std::int64_t> newest;
  };
  const Case cases[] = {
      {"layout 1",
       "DROP TABLE newest_reading; ALTER TABLE message DROP COLUMN sensor_data; "
       "PRAGMA user_version=1",
       {{"SN1", 4}}},
      {"layout 2",
       "ALTER TABLE message DROP COLUMN sensor_data; "
       "INSERT INTO newest_reading VALUES ('SN7', 42); PRAGMA user_version=2",
       {{"SN1", 4}, {"SN7", 42}}},
  };
  for (const Case& c : cases) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((Settings().path + suffix).c_str());
    {
      Spool spool(Settings());
      for (int n = 1; n <= 3; ++n) spool.Push(Message(n));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Settings().path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, c.downgrade, nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
    sqlite3_close(db);

    Spool spool(Settings());
    EXPECT_TRUE(FilesStartingWith(directory_.path(), "bridge.spool.damaged-").empty()) << c.name;
    OutgoingMessage reading = Message(4);
    reading.sensor_data = true;
    spool.Push(reading);
    EXPECT_EQ(TakeAll(spool), Range(1, 4)) << c.name;
    EXPECT_EQ(spool.NewestReadings(), c.newest) << c.name;
  }
}

TEST_F(SpoolTest, AnEmptyFileBecomesASpool) {
  std::ofstream(Settings().path).close();
  Spool spool(Settings());
  EXPECT_TRUE(FilesStartingWith(directory_.path(), "bridge.spool.damaged-").empty());
  spool.Push(Message(1));
  EXPECT_EQ(TakeAll(spool), Range(1, 1));
}

TEST_F(SpoolTest, PastTheSizeLimitTheOldestGoAndAreCounted) {
  SpoolSettings settings = Settings();
  settings.max_bytes = 20 * RowBytes(Message(100));
  Spool spool(settings);
  for (int n = 100; n < 200; ++n) spool.Push(Message(n));
  const std::size_t kept = spool.size();
  EXPECT_LE(kept, 20u);
  EXPECT_GE(kept, 15u);
  EXPECT_EQ(spool.dropped(), 100u - kept);
  EXPECT_EQ(spool.figures().dropped, 100u - kept);
  // The newest are kept, in their order.
  EXPECT_EQ(TakeAll(spool), Range(200 - static_cast<int>(kept), 199));
}

// The agent's calls come one at a time, the benchmark's many at once: each
// Push returns committed, and those that come during a commit share the
// next one.
TEST_F(SpoolTest, ConcurrentPushesShareTransactionsAndKeepEachCallersOrder) {
  constexpr int kThreads = 8;
  constexpr int kEach = 300;
  Spool spool(Settings());
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    threads.emplace_back([&spool, t] {
      for (int n = 0; n < kEach; ++n) spool.Push(Message(n, t));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(spool.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_LT(spool.commits(), static_cast<std::uint64_t>(kThreads * kEach));
  EXPECT_LE(spool.syncs(), spool.commits());
  std::vector<int> next(kThreads + 1, 0);
  while (auto message = spool.TakeFront()) {
    EXPECT_EQ(message->timestamp, next[message->child_number]++);
  }
  for (int t = 1; t <= kThreads; ++t) EXPECT_EQ(next[t], kEach);
}

// With a commit interval Push does not wait: the messages are committed
// together, and what a stop finds pending is committed too.
TEST_F(SpoolTest, WithACommitIntervalPushesShareOneTransaction) {
  SpoolSettings settings = Settings();
  settings.commit_interval = std::chrono::milliseconds(1000);
  {
    Spool spool(settings);
    for (int n = 1; n <= 50; ++n) spool.Push(Message(n));
    EXPECT_EQ(spool.size(), 50u);
    EXPECT_LE(spool.commits(), 1u);
  }
  Spool spool(Settings());
  EXPECT_EQ(TakeAll(spool), Range(1, 50));
  EXPECT_EQ(spool.commits(), 0u);
}

// A full disk, made with a file size limit: the messages that cannot be
// written go to memory, in order after those on disk, and once that buffer
// has drained and the disk has room the file is used again.
TEST_F(SpoolTest, AFullDiskKeepsMessagesInMemoryUntilThereIsRoomAgain) {
  struct rlimit saved {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  const sighandler_t saved_handler = signal(SIGXFSZ, SIG_IGN);
  Spool spool(Settings());
  spool.Push(Message(1));
  struct rlimit tight = saved;
  tight.rlim_cur = 64 * 1024;  // the file and the WAL may not grow past it
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &tight));
  int n = 2;
  for (; n <= 2000 && spool.figures().durable; ++n) spool.Push(Message(n));
  for (int more = 0; more < 5; ++more, ++n) spool.Push(Message(n));
  const SpoolFigures full = spool.figures();
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
  EXPECT_FALSE(full.durable);
  EXPECT_EQ(full.depth, static_cast<std::uint64_t>(n - 1));
  EXPECT_EQ(spool.dropped(), 0u);
  std::vector<OutgoingMessage> taken;
  EXPECT_EQ(TakeAll(spool, &taken), Range(1, n - 1));
  for (const OutgoingMessage& message : taken) spool.Acknowledge(message);
  spool.Push(Message(n));
  EXPECT_TRUE(spool.figures().durable);
  EXPECT_EQ(TakeAll(spool), Range(n, n));
  signal(SIGXFSZ, saved_handler);
}

// No state directory, or a second bridge on the same file: the messages
// are kept in memory as before the spool, and nothing is refused.
TEST_F(SpoolTest, WithoutAUsableFileMessagesAreKeptInMemory) {
  Spool first(Settings());
  SpoolSettings missing = Settings();
  missing.path = directory_.Join("no-such-directory/bridge.spool");
  for (SpoolSettings settings : {missing, Settings()}) {
    Spool spool(settings);
    EXPECT_FALSE(spool.figures().durable);
    for (int n = 1; n <= 3; ++n) spool.Push(Message(n));
    EXPECT_EQ(TakeAll(spool), Range(1, 3));
  }
  EXPECT_EQ(first.size(), 0u);
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
