// The database client's writes against a fake database service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device_gateway/database_client/tests/database_service_client_fixture.h"
#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/gateway_protocol/child_device_payloads.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using Clock = std::chrono::steady_clock;

gateway_protocol::ChildDeviceJoinedPayload Joined(unsigned char child_number,
                                                  const std::string& serial_number) {
  gateway_protocol::ChildDeviceJoinedPayload payload;
  payload.serial_number = serial_number;
  payload.child_number = child_number;
  payload.firmware_version_major = 1;
  payload.firmware_version_minor = 2;
  return payload;
}

gateway_protocol::ParentDeviceInfoPayload Parent(const std::string& serial_number) {
  gateway_protocol::ParentDeviceInfoPayload payload;
  payload.serial_number = serial_number;
  payload.firmware_version_major = 3;
  payload.firmware_version_minor = 1;
  payload.pan_id = 0x1234;
  payload.channel_group_number = 2;
  return payload;
}

// Waits until `count` writes are pending.
bool WaitForPending(DatabaseServiceClient& client, size_t count) {
  auto start = Clock::now();
  while (client.pending_write_count() != count) {
    if (Clock::now() - start > std::chrono::seconds(2)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ChildDeviceNextSlot Slot(const std::string& serial_number, unsigned state) {
  ChildDeviceNextSlot slot;
  slot.serial_number = serial_number;
  slot.child_number = 5;
  slot.state = state;
  slot.final_sensor_register_config = "0700";
  return slot;
}

TEST_F(DatabaseServiceClientTest, EachKindOfWriteReachesTheService) {
  database_->Start();
  StartClientThread();
  client_->SetPlatformDevice("GW-1");
  client_->SetParentDevice(Parent("PARENT"));
  client_->SetChildDevice(Joined(3, "CHILD3"), true);
  client_->SetCurrentChildDeviceConfig(Slot("CHILD5", 3));
  ASSERT_TRUE(database_->WaitForWrites(4, 3000));
  // The calls run in parallel: any order.
  EXPECT_THAT(
      database_->writes(),
      UnorderedElementsAre(HasSubstr("SetPlatformDevice platform_device { serial_number: \"GW-1\""),
                           HasSubstr("SetParentDevice parent_device { serial_number: \"PARENT\""),
                           HasSubstr("SetChildDevice child_device { serial_number: \"CHILD3\""),
                           HasSubstr("SetCurrentChildDeviceConfig current_child_device_config { "
                                     "serial_number: \"CHILD5\" state: "
                                     "CURRENT_CHILD_DEVICE_CONFIG_STATE_COMPLETED")));
  ASSERT_TRUE(log_.WaitFor("thread-4: async request is succeeded", 5000));
  EXPECT_FALSE(log_.Find("thread-4: Start").empty());
}

// The child device set reports each step of a configuration through the
// client: the parent device took it (WAITING), then the child applied it.
TEST_F(DatabaseServiceClientTest, ChildDeviceSetReportsConfigurationStatesThroughTheClient) {
  database_->Start();
  StartClientThread();
  ChildDeviceSet devices;
  devices.SetDefaultConfig(4);
  gateway_protocol::ChildDeviceJoinedPayload joined = Joined(3, "CHILD3");
  joined.node_id = 30;
  devices.Join(joined);
  unsigned int config_id = (3u << 16) | 1u;

  gateway_protocol::ParentDeviceAcceptedChildDeviceConfigPayload taken;
  taken.config_id = config_id;
  devices.AcceptConfig(taken, *client_);
  ASSERT_TRUE(database_->WaitForWrites(1, 3000));
  EXPECT_THAT(
      database_->writes()[0],
      HasSubstr("serial_number: \"CHILD3\" state: CURRENT_CHILD_DEVICE_CONFIG_STATE_WAITING "
                "child_device_config { child_number: 3 interval_of_measurement: 180 "
                "tx_power_level: TX_POWER_LEVEL_HIGH"));

  gateway_protocol::ChildDeviceAcceptedConfigPayload applied;
  applied.config_id = config_id;
  applied.result = 0;
  devices.AcceptConfig(applied, *client_);
  ASSERT_TRUE(database_->WaitForWrites(2, 3000));
  EXPECT_THAT(database_->writes()[1], HasSubstr("CURRENT_CHILD_DEVICE_CONFIG_STATE_COMPLETED"));
}

// A newer write of the same record cancels the older one still in flight;
// writes of other records leave each other alone.
TEST_F(DatabaseServiceClientTest, NewerWriteOfTheSameRecordCancelsTheOlderOne) {
  struct Case {
    const char* name;
    std::function<void(DatabaseServiceClient&)> first;
    std::function<void(DatabaseServiceClient&)> second;
    const char* first_text;     // in the first write only
    const char* second_text;    // in the second write only
    const char* canceled_line;  // null: nothing is cancelled
  };
  const Case cases[] = {
      {"child 3 twice", [](auto& c) { c.SetChildDevice(Joined(3, "OLD3"), true); },
       [](auto& c) { c.SetChildDevice(Joined(3, "NEW3"), false); }, "OLD3", "NEW3",
       "thread-4: canceled: child-device(OLD3, 3, 1.2)"},
      {"child 3 then 4", [](auto& c) { c.SetChildDevice(Joined(3, "OLD3"), true); },
       [](auto& c) { c.SetChildDevice(Joined(4, "NEW4"), true); }, "OLD3", "NEW4", nullptr},
      {"parent twice", [](auto& c) { c.SetParentDevice(Parent("OLDP")); },
       [](auto& c) { c.SetParentDevice(Parent("NEWP")); }, "OLDP", "NEWP",
       "thread-4: canceled: parent-device(OLDP, 3.1, 4660, 2)"},
      {"platform twice", [](auto& c) { c.SetPlatformDevice("OLDGW"); },
       [](auto& c) { c.SetPlatformDevice("NEWGW"); }, "OLDGW", "NEWGW",
       "thread-4: canceled: platform-device(OLDGW)"},
      {"config of one serial twice", [](auto& c) { c.SetCurrentChildDeviceConfig(Slot("S1", 1)); },
       [](auto& c) { c.SetCurrentChildDeviceConfig(Slot("S1", 3)); }, "STATE_WAITING",
       "STATE_COMPLETED", "thread-4: canceled: current-child-device-config(S1, 1, 0700)"},
      {"configs of two serials", [](auto& c) { c.SetCurrentChildDeviceConfig(Slot("S1", 1)); },
       [](auto& c) { c.SetCurrentChildDeviceConfig(Slot("S2", 1)); }, "\"S1\"", "\"S2\"", nullptr},
  };
  database_->Start();
  StartClientThread();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t arrivals = database_->arrivals();
    size_t writes = database_->writes().size();
    database_->HoldNextWrites(1);
    c.first(*client_);
    ASSERT_TRUE(database_->WaitForArrivals(arrivals + 1, 5000));
    c.second(*client_);
    ASSERT_TRUE(database_->WaitForWrites(writes + 1, 5000));
    EXPECT_THAT(database_->writes().back(), HasSubstr(c.second_text));
    if (c.canceled_line != nullptr) {
      ASSERT_TRUE(log_.WaitFor(c.canceled_line, 3000));
      EXPECT_EQ(LogLevel::kNotice, log_.Find(c.canceled_line)[0].level);
    } else {
      // The held write is still in flight; let it through.
      ASSERT_TRUE(WaitForPending(*client_, 1));
      database_->ReleaseHeldWrites();
      ASSERT_TRUE(database_->WaitForWrites(writes + 2, 5000));
      EXPECT_THAT(database_->writes().back(), HasSubstr(c.first_text));
    }
    ASSERT_TRUE(WaitForPending(*client_, 0));
  }
}

// While the service is away every write fails at once; the restarts are
// spaced out, and the write gets through once the service is back.
TEST_F(DatabaseServiceClientTest, WriteIsRestartedWithSpacingUntilTheServiceIsBack) {
  StartClientThread();
  client_->SetPlatformDevice("GW-1");
  const std::string restarted = "thread-4: restarted: platform-device(GW-1)";
  std::vector<LogRecord> restarts;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while ((restarts = log_.Find(restarted)).size() < 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The first restart 100 ms (less a fifth at most) after the failure, the
  // next ones further apart: a few per second, not hundreds. (Timed by the
  // log, not by a fixed sleep, so that a slow machine gives no false alarm.)
  ASSERT_GE(restarts.size(), 2u);
  EXPECT_GE(restarts[1].time - restarts[0].time, std::chrono::milliseconds(75));
  EXPECT_EQ(LogLevel::kNotice, restarts[0].level);

  database_->Start();
  ASSERT_TRUE(database_->WaitForWrites(1, 6000));
  EXPECT_THAT(database_->writes()[0], HasSubstr("GW-1"));
  ASSERT_TRUE(log_.WaitFor("async request is succeeded", 5000));
  EXPECT_EQ(0u, client_->pending_write_count());
  // One write, sent once and restarted until it landed.
  const DatabaseWriteCounters& counters = client_->write_counters();
  EXPECT_EQ(1u, Read(counters.sent));
  EXPECT_GE(Read(counters.restarted), 2u);
  EXPECT_EQ(1u, Read(counters.succeeded));
  EXPECT_EQ(0u, Read(counters.superseded));
}

TEST_F(DatabaseServiceClientTest, NewerWriteCancelsAWriteWaitingForItsRestart) {
  StartClientThread();
  client_->SetChildDevice(Joined(3, "OLD3"), true);
  ASSERT_TRUE(log_.WaitFor("restarted: child-device(OLD3, 3, 1.2)", 5000));
  client_->SetChildDevice(Joined(3, "NEW3"), true);
  ASSERT_TRUE(log_.WaitFor("canceled: child-device(OLD3, 3, 1.2)", 5000));
  database_->Start();
  ASSERT_TRUE(database_->WaitForWrites(1, 6000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_THAT(database_->writes(), ElementsAre(HasSubstr("NEW3")));
  EXPECT_EQ(2u, Read(client_->write_counters().sent));
  EXPECT_EQ(1u, Read(client_->write_counters().superseded));
  EXPECT_EQ(1u, Read(client_->write_counters().succeeded));
}

// A reply with ok false is no success: it is logged at error level with
// its status and reason, and a passing cause (a busy database, a full disk)
// gets the write restarted like a transport failure; any other is final.
TEST_F(DatabaseServiceClientTest, RefusedWritesAreErrorsAndPassingOnesAreRestarted) {
  database_->Start();
  StartClientThread();
  database_->RefuseNextWrites(2, tessaro_sensor_grpc_service::STATUS_CODE_SQL_ERROR,
                              "database is locked");
  client_->SetChildDevice(Joined(3, "BUSY3"), true);
  ASSERT_TRUE(database_->WaitForWrites(1, 6000));
  EXPECT_THAT(database_->writes(), ElementsAre(HasSubstr("BUSY3")));
  const std::vector<LogRecord> refusals =
      log_.Find("thread-4: error occurred: '3':'database is locked': child-device(BUSY3, 3, 1.2)");
  ASSERT_EQ(2u, refusals.size());
  EXPECT_EQ(LogLevel::kErr, refusals[0].level);
  EXPECT_EQ(2u, log_.Find("thread-4: restarted: child-device(BUSY3, 3, 1.2)").size());
  ASSERT_TRUE(WaitForPending(*client_, 0));

  database_->RefuseNextWrites(1, tessaro_sensor_grpc_service::STATUS_CODE_INVALID_MESSAGE,
                              "child_number is out of range");
  client_->SetChildDevice(Joined(4, "BAD4"), true);
  ASSERT_TRUE(log_.WaitFor(
      "thread-4: error occurred: '5':'child_number is out of range': child-device(BAD4, 4, 1.2)",
      5000));
  ASSERT_TRUE(WaitForPending(*client_, 0));
  EXPECT_TRUE(log_.Find("restarted: child-device(BAD4").empty());
  EXPECT_THAT(database_->writes(), ElementsAre(HasSubstr("BUSY3")));
  const DatabaseWriteCounters& counters = client_->write_counters();
  EXPECT_EQ(2u, Read(counters.restarted));
  EXPECT_EQ(1u, Read(counters.succeeded));
  EXPECT_EQ(0u, Read(counters.refused[tessaro_sensor_grpc_service::STATUS_CODE_SQL_ERROR]));
  EXPECT_EQ(1u, Read(counters.refused[tessaro_sensor_grpc_service::STATUS_CODE_INVALID_MESSAGE]));
}

// The database service refuses a record without a serial number: it is not
// sent, and such records do not supersede each other or anything else.
TEST_F(DatabaseServiceClientTest, RecordsWithoutASerialNumberAreNotSent) {
  database_->Start();
  StartClientThread();
  client_->SetCurrentChildDeviceConfig(Slot("", 1));
  client_->SetCurrentChildDeviceConfig(Slot("S1", 3));
  ASSERT_TRUE(database_->WaitForWrites(1, 5000));
  ASSERT_TRUE(WaitForPending(*client_, 0));
  EXPECT_EQ(1u, database_->arrivals());
  EXPECT_THAT(database_->writes(), ElementsAre(HasSubstr("serial_number: \"S1\"")));
  const std::vector<LogRecord> skipped =
      log_.Find("not sent without a serial number: current-child-device-config(, 1, 0700)");
  ASSERT_EQ(1u, skipped.size());
  EXPECT_EQ(LogLevel::kDebug, skipped[0].level);
}

// A cancelled write still waiting for its completion does not shield a
// live older one from a newer write: only the newest write lands.
TEST_F(DatabaseServiceClientTest, OnlyTheNewestOfThreeWritesOfARecordLands) {
  database_->Start();
  // Completions are taken only later: the cancelled write stays pending.
  database_->HoldNextWrites(2);
  client_->SetChildDevice(Joined(3, "FIRST3"), true);
  ASSERT_TRUE(database_->WaitForArrivals(1, 5000));
  client_->SetChildDevice(Joined(3, "SECOND3"), true);
  ASSERT_TRUE(database_->WaitForArrivals(2, 5000));
  client_->SetChildDevice(Joined(3, "THIRD3"), true);
  ASSERT_TRUE(database_->WaitForWrites(1, 5000));
  // Both older writes are cancelled (a held write gives up after 3 s).
  EXPECT_TRUE(database_->WaitForCancelledHeldWrites(2, 2000));
  StartClientThread();
  ASSERT_TRUE(WaitForPending(*client_, 0));
  EXPECT_THAT(database_->writes(), ElementsAre(HasSubstr("THIRD3")));
}

TEST_F(DatabaseServiceClientTest, ShutdownEndsRunAtOnceAndLaterWritesAreDropped) {
  StartClientThread();
  client_->SetPlatformDevice("GW-1");  // waits for its restart: no service
  ASSERT_TRUE(log_.WaitFor("restarted: platform-device(GW-1)", 5000));
  auto start = Clock::now();
  ASSERT_TRUE(StopClientThread(1500));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  client_->SetPlatformDevice("GW-2");
  EXPECT_TRUE(log_.Find("GW-2").empty());
}

TEST(DatabaseServiceClientAccess, CanAccessServerNeedsAWritableSocketFile) {
  TemporaryDirectory directory;
  EXPECT_FALSE(DatabaseServiceClient::CanAccessServer(directory.path()));
  EXPECT_FALSE(DatabaseServiceClient::CanAccessServer(directory.Join("missing")));
  FakeDatabaseService database(directory.path());
  EXPECT_FALSE(DatabaseServiceClient::CanAccessServer(directory.path()));
  database.Start();
  EXPECT_TRUE(DatabaseServiceClient::CanAccessServer(directory.path()));
  EXPECT_EQ("unix:" + directory.path() + "/database-service/__SERVICE__",
            DatabaseServiceClient::GetTarget(directory.path()));
}

}  // namespace
}  // namespace tessaro_sensor_agent
