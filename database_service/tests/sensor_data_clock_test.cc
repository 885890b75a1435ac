// Retention when the wall clock is set late: a gateway without a
// battery-backed clock receives readings in 1970 or at an old date until the
// clock is set; those readings keep the age they had when it was set,
// instead of looking years old and going at once. Runs the store on the
// service's clocks, faked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "database_service/connection_pool.h"
#include "database_service/group_commit.h"
#include "database_service/sensor_data_store.h"
#include "database_service/testing/service_process.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// A time at which the clock has been set.
constexpr std::int64_t kSetTime = 1750000000;
constexpr std::int64_t kHour = 3600;

class SensorDataClockTest : public ::testing::Test {
 protected:
  SensorDataClockTest() : pool_(directory_.path() + "/database.sqlite3", 1), committer_(pool_) {}

  SensorDataStore MakeStore() {
    return SensorDataStore(
        committer_, RetentionLimits{kHour, 1000}, [this] { return wall_.load(); },
        [this] { return boot_.load(); });
  }

  // Advances both clocks by `seconds` and sets the wall clock forward by
  // `step` more.
  void Pass(std::int64_t seconds, std::int64_t step = 0) {
    boot_ += seconds;
    wall_ += seconds + step;
  }

  static pb::SensorDataMessage Reading(std::int32_t child_number) {
    pb::SensorDataMessage message;
    message.set_serial_number("NSC" + std::to_string(child_number));
    message.set_child_number(child_number);
    return message;
  }

  // The child numbers stored, oldest first, once the commits are done.
  std::string Stored(const std::string& expected) {
    std::string children;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      children = pool_.Read([](SqliteConnection& db) {
        std::string found;
        Statement rows = db.Prepare("SELECT child_number FROM sensor_data_message ORDER BY id");
        while (rows.Step()) found += std::to_string(rows.ColumnInt64(0)) + " ";
        return found;
      });
      if (children == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return children;
  }

  std::int64_t ReceivedAt(std::int32_t child_number) {
    return pool_.Read([child_number](SqliteConnection& db) {
      Statement row =
          db.Prepare("SELECT received_at FROM sensor_data_message WHERE child_number = ?1");
      row.Bind(1, static_cast<std::int64_t>(child_number));
      return row.Step() ? row.ColumnInt64(0) : -1;
    });
  }

  TemporaryDirectory directory_;
  ConnectionPool pool_;
  GroupCommitter committer_;
  std::atomic<std::int64_t> wall_{100000};  // 1970: not set yet
  std::atomic<std::int64_t> boot_{10};
};

TEST_F(SensorDataClockTest, ReadingsReceivedBeforeTheClockWasSetKeepTheirAge) {
  SensorDataStore store = MakeStore();
  for (std::int32_t child = 1; child <= 3; ++child) ASSERT_TRUE(store.Queue(Reading(child)));
  EXPECT_EQ(Stored("1 2 3 "), "1 2 3 ");
  Pass(1000);
  ASSERT_TRUE(store.Queue(Reading(4)));
  EXPECT_EQ(Stored("1 2 3 4 "), "1 2 3 4 ");

  // NTP sets the clock 10 s later: nothing is years old.
  Pass(10, kSetTime - wall_ - 10);
  ASSERT_TRUE(store.Queue(Reading(5)));
  EXPECT_EQ(Stored("1 2 3 4 5 "), "1 2 3 4 5 ");
  EXPECT_EQ(ReceivedAt(1), kSetTime - 1010);
  EXPECT_EQ(ReceivedAt(4), kSetTime - 10);
  EXPECT_EQ(ReceivedAt(5), kSetTime);

  // Each goes when it has been kept the hour, counted from its receipt.
  Pass(kHour - 1000);
  ASSERT_TRUE(store.Queue(Reading(6)));
  EXPECT_EQ(Stored("4 5 6 "), "4 5 6 ");
  committer_.Stop();
}

TEST_F(SensorDataClockTest, ReadingsOfARunBeforeTheClockWasSetCountFromWhenItIsSeenSet) {
  {
    // Received by a run that ended before the clock was set.
    SensorDataStore before = MakeStore();
    ASSERT_TRUE(before.Queue(Reading(1)));
    EXPECT_EQ(Stored("1 "), "1 ");
  }
  // This run starts with the clock set.
  wall_ = kSetTime;
  SensorDataStore store = MakeStore();
  ASSERT_TRUE(store.Queue(Reading(2)));
  EXPECT_EQ(Stored("1 2 "), "1 2 ");
  EXPECT_EQ(ReceivedAt(1), kSetTime);
  Pass(kHour + 1);
  ASSERT_TRUE(store.Queue(Reading(3)));
  EXPECT_EQ(Stored("3 "), "3 ");
  committer_.Stop();
}

}  // namespace
}  // namespace tessaro_sensor_agent
