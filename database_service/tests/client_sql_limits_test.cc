// What one client's SQL cannot do to the gateway's own data: shadow or hook
// the service's tables, hold the writer against the service's writes, take
// every connection, or make the service read a huge value into memory.
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using ClientSqlLimitsTest = ServiceTest;

// Runs until interrupted: it counts without end, holding whatever it holds.
constexpr char kEndlessCount[] =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT count(*) AS c FROM n";
constexpr char kEndlessWrite[] =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
    "INSERT INTO app_counts SELECT count(*) FROM n";

pb::ChildDeviceMessage Child(const std::string& serial_number, std::uint32_t child_number) {
  pb::ChildDeviceMessage message;
  pb::ChildDevice* child = message.mutable_child_device();
  child->set_serial_number(serial_number);
  child->set_child_number(child_number);
  child->set_online(true);
  child->mutable_firmware_version()->set_major(1);
  return message;
}

// The service process's peak resident memory in KiB (VmHWM).
long PeakMemoryKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(ClientSqlLimitsTest, ClientSqlCannotShadowOrHookTheServicesTables) {
  const char* refused[] = {
      // Would take the writes of the connection it was made on, and lose
      // them at the next start.
      "CREATE TEMP TABLE child_device (serial_number TEXT PRIMARY KEY, child_number INTEGER, "
      "firmware_major INTEGER, firmware_minor INTEGER, online INTEGER, node_type INTEGER, "
      "repeater_child_number INTEGER, updated_at INTEGER)",
      "CREATE TEMP VIEW platform_device AS SELECT 1 AS id, 'shadow' AS serial_number",
      "CREATE TEMP TRIGGER refuse_temp BEFORE INSERT ON main.child_device "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END",
      // Would fail or change the service's writes.
      "CREATE TRIGGER refuse BEFORE INSERT ON child_device BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END",
      "CREATE UNIQUE INDEX one_per_state ON child_device (online)",
      "CREATE VIEW app_view AS SELECT 1 AS one",
  };
  for (const char* statement : refused) {
    pb::SQLResultMessage reply = Call(&Stub::ExecuteSQL, SqlMessage(statement));
    EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_SQL_ERROR) << statement;
    EXPECT_NE(reply.reason().find("not authorized"), std::string::npos)
        << statement << ": " << reply.reason();
  }
  // The agent's own writes, and what a fresh start finds.
  EXPECT_TRUE(Call(&Stub::SetChildDevice, Child("NSC0001", 1)).ok());
  EXPECT_TRUE(Call(&Stub::SetChildDevice, Child("NSC0002", 2)).ok());
  pb::PlatformDeviceMessage platform;
  platform.mutable_platform_device()->set_serial_number("NSX0123456789");
  EXPECT_TRUE(Call(&Stub::SetPlatformDevice, platform).ok());
  Restart();
  pb::ChildDeviceAllResultMessage all = Call(&Stub::GetChildDeviceAll, pb::VoidMessage());
  ASSERT_EQ(all.child_devices_size(), 2) << service_.LogTail();
  EXPECT_EQ(all.child_devices(0).serial_number(), "NSC0001");
  EXPECT_EQ(all.child_devices(1).serial_number(), "NSC0002");
  EXPECT_EQ(Call(&Stub::GetPlatformDevice, pb::VoidMessage()).platform_device().serial_number(),
            "NSX0123456789");
  // Tables and indexes of an application's own stay allowed.
  Query("CREATE TABLE app_notes (note TEXT)");
  Query("CREATE INDEX app_notes_by_note ON app_notes (note)");
}

TEST_F(ClientSqlLimitsTest, AClientHoldingTheWriterGivesWayToTheServicesWriteAfterOneSecond) {
  Query("CREATE TABLE app_counts (n INTEGER)");
  pb::SQLResultMessage client_reply;
  std::thread client([&] {
    auto stub = service_.NewStub();
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(8));
    pb::MultiSQLMessage multi;
    *multi.add_sqls() = SqlMessage("INSERT INTO app_counts VALUES (1)").sql();
    *multi.add_sqls() = SqlMessage(kEndlessWrite).sql();
    *multi.add_sqls() = SqlMessage(kEndlessWrite).sql();
    stub->ExecuteMultiSQL(&context, multi, &client_reply);
  });
  ASSERT_TRUE(WaitUntilWriterHeld()) << service_.LogTail();

  // The agent's write, with its 5 s deadline.
  EXPECT_TRUE(Call(&Stub::SetChildDevice, Child("NSC0003", 3)).ok());
  client.join();
  EXPECT_EQ(client_reply.status_code(), pb::STATUS_CODE_SQL_ERROR);
  EXPECT_EQ(client_reply.reason(),
            "interrupted: the database service's own writes waited 1 s for the writer that this "
            "statement held");
  EXPECT_EQ(Query("SELECT count(*) AS n FROM app_counts"), "[{\"n\":0}]");
  pb::SerialNumberMessage serial;
  serial.set_serial_number("NSC0003");
  EXPECT_TRUE(Call(&Stub::GetChildDeviceBySerialNumber, serial).ok());
}

TEST_F(ClientSqlLimitsTest, EightLongSelectsLeaveTheServiceAConnection) {
  pb::ChildDeviceConfigMessage config;
  config.mutable_child_device_config()->set_child_number(5);
  config.mutable_child_device_config()->set_interval_of_measurement(300);
  ASSERT_TRUE(Call(&Stub::SetChildDeviceConfig, config).ok());

  constexpr int kSelects = 8;
  grpc::ClientContext contexts[kSelects];
  pb::SQLResultMessage replies[kSelects];
  grpc::Status statuses[kSelects];
  std::vector<std::thread> clients;
  for (int i = 0; i < kSelects; ++i) {
    clients.emplace_back([&, i] {
      auto stub = service_.NewStub();
      contexts[i].set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
      statuses[i] = stub->ExecuteSQL(&contexts[i], SqlMessage(kEndlessCount), &replies[i]);
    });
  }
  // Two of them run and six wait for their turn (the log says when).
  WaitForLog("client SQL call runs", 2);
  WaitForLog("client SQL call waits for its turn", kSelects - 2);

  pb::ChildNumberMessage number;
  number.set_child_number(5);
  pb::ChildDeviceConfigResultMessage got = Call(&Stub::GetChildDeviceConfig, number);
  EXPECT_TRUE(got.ok()) << got.reason();
  EXPECT_EQ(got.child_device_config().interval_of_measurement(), 300u);
  // One more is refused at once rather than holding a server thread.
  pb::SQLResultMessage ninth = Call(&Stub::ExecuteSQL, SqlMessage("SELECT 1"));
  EXPECT_EQ(ninth.status_code(), pb::STATUS_CODE_NO_RESOURCE);
  EXPECT_EQ(ninth.reason(), "too many SQL calls at once: 2 run and 6 wait already");

  for (grpc::ClientContext& context : contexts) context.TryCancel();
  for (std::thread& client : clients) client.join();
  for (const grpc::Status& status : statuses) {
    EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
  }
  // Once the service has seen them go, client SQL runs again.
  EXPECT_TRUE(WaitFor([&] { return Call(&Stub::ExecuteSQL, SqlMessage("SELECT 1")).ok(); }));
}

TEST_F(ClientSqlLimitsTest, AHugeValueIsRefusedBeforeItIsRead) {
  {
    DirectDatabase db(service_.database_path());
    ASSERT_TRUE(
        db.Exec("CREATE TABLE app_big (b BLOB); "
                "INSERT INTO app_big VALUES (zeroblob(32000000)), (x'0102')"));
  }
  const long peak_before = PeakMemoryKiB(service_.pid());
  pb::SQLResultMessage reply = Call(&Stub::ExecuteSQL, SqlMessage("SELECT b FROM app_big"));
  EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_SQL_ERROR);
  EXPECT_EQ(reply.reason(), "string or blob too big");
  // Hexadecimal text of 32 MB would take 64 MB and more.
  EXPECT_LT(PeakMemoryKiB(service_.pid()) - peak_before, 16 * 1024);
  EXPECT_EQ(Query("SELECT b FROM app_big WHERE length(b) = 2"), "[{\"b\":\"0102\"}]");
  // Nor can a client make one.
  reply = Call(&Stub::ExecuteSQL, SqlMessage("SELECT zeroblob(2000001) AS z"));
  EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_SQL_ERROR);
  EXPECT_EQ(reply.reason(), "string or blob too big");
}

}  // namespace
}  // namespace tessaro_sensor_agent
