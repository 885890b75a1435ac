// The service's own writes share commits: writes that wait together go in
// one transaction, each keeps its own outcome, and a write whose caller gave
// up before its turn is not made behind its back.
#include <grpcpp/grpcpp.h>

#include <thread>

#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using GroupCommitTest = ServiceTest;

constexpr char kEndlessWrite[] =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
    "INSERT INTO app_counts SELECT count(*) FROM n";

// Holds the writer with client SQL until the service's writes have waited
// for it for a second (or `deadline` passes), on a thread of its own.
class WriterHolder {
 public:
  WriterHolder(const ServiceProcess& service, std::chrono::seconds deadline) {
    thread_ = std::thread([&service, deadline, this] {
      auto stub = service.NewStub();
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() + deadline);
      pb::MultiSQLMessage multi;
      multi.add_sqls()->set_statement("CREATE TABLE app_counts (n INTEGER)");
      multi.add_sqls()->set_statement(kEndlessWrite);
      stub->ExecuteMultiSQL(&context, multi, &reply_);
    });
  }
  ~WriterHolder() { Join(); }
  const pb::SQLResultMessage& Join() {
    if (thread_.joinable()) thread_.join();
    return reply_;
  }

 private:
  pb::SQLResultMessage reply_;
  std::thread thread_;
};

pb::ChildDeviceConfigMessage Config(std::uint32_t child_number, std::uint32_t interval) {
  pb::ChildDeviceConfigMessage message;
  message.mutable_child_device_config()->set_child_number(child_number);
  message.mutable_child_device_config()->set_interval_of_measurement(interval);
  return message;
}

TEST_F(GroupCommitTest, AWriteWhoseCallerGaveUpIsNotStored) {
  ASSERT_TRUE(Call(&Stub::SetChildDeviceConfig, Config(7, 100)).ok());
  WriterHolder holder(service_, std::chrono::seconds(4));
  ASSERT_TRUE(WaitUntilWriterHeld());

  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(300));
  pb::ResultMessage reply;
  const grpc::Status status = stub_->SetChildDeviceConfig(&context, Config(7, 200), &reply);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  holder.Join();

  // A write that came later is stored; the one given up before it is not.
  ASSERT_TRUE(Call(&Stub::SetChildDeviceConfig, Config(8, 400)).ok());
  pb::ChildNumberMessage number;
  number.set_child_number(7);
  EXPECT_EQ(
      Call(&Stub::GetChildDeviceConfig, number).child_device_config().interval_of_measurement(),
      100u);
}

TEST_F(GroupCommitTest, WritesThatWaitTogetherShareACommitAndFailAlone) {
  WriterHolder holder(service_, std::chrono::seconds(8));
  ASSERT_TRUE(WaitUntilWriterHeld());
  const struct {
    std::string name;
    std::string json;
    bool ok;
  } writes[] = {
      {"first", "{\"a\":1}", true},
      {"broken", "{not json", false},
      {"second", "[2]", true},
      {"third", "3", true},
  };
  pb::ResultMessage replies[4];
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < 4; ++i) {
    writers.emplace_back([&, i] {
      auto stub = service_.NewStub();
      replies[i] =
          tessaro_sensor_agent::Call(*stub, &Stub::SetApplicationConfig,
                                     ApplicationConfigMessage(writes[i].name, writes[i].json));
    });
  }
  for (std::thread& writer : writers) writer.join();
  holder.Join();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(replies[i].ok(), writes[i].ok) << writes[i].name << ": " << replies[i].reason();
  }
  EXPECT_EQ(replies[1].status_code(), pb::STATUS_CODE_INVALID_MESSAGE);
  EXPECT_EQ(Query("SELECT name FROM application_config ORDER BY name"),
            "[{\"name\":\"first\"},{\"name\":\"second\"},{\"name\":\"third\"}]");
  // All four waited for the writer and went in one transaction.
  EXPECT_TRUE(WaitForLog("group commit of 4 writes", 1)) << service_.LogTail();
}

TEST_F(GroupCommitTest, ABeginThatFailsIsLoggedAndTheWritesThatGaveUpAreAnswered) {
  ASSERT_TRUE(Call(&Stub::SetChildDeviceConfig, Config(7, 100)).ok());
  {
    // Another process takes the file's write lock and keeps it.
    DirectDatabase outside(service_.database_path());
    ASSERT_TRUE(outside.Exec("BEGIN IMMEDIATE"));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(1));
    pb::ResultMessage reply;
    EXPECT_EQ(stub_->SetChildDeviceConfig(&context, Config(7, 200), &reply).error_code(),
              grpc::StatusCode::DEADLINE_EXCEEDED);
    // The service says why, and answers the write once its caller has gone.
    EXPECT_TRUE(WaitForLog("cannot begin a write transaction: database is locked", 1));
    EXPECT_TRUE(
        WaitForLog("SetChildDeviceConfig: STATUS_CODE_RUNTIME_ERROR: the database could "
                   "not be written: database is locked",
                   1));
    ASSERT_TRUE(outside.Exec("ROLLBACK"));
  }
  // Writes go on once the lock is free; the one given up was not made.
  ASSERT_TRUE(Call(&Stub::SetChildDeviceConfig, Config(8, 400)).ok());
  pb::ChildNumberMessage number;
  number.set_child_number(7);
  EXPECT_EQ(
      Call(&Stub::GetChildDeviceConfig, number).child_device_config().interval_of_measurement(),
      100u);
}

}  // namespace
}  // namespace tessaro_sensor_agent
