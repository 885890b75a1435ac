// What client data cannot stop: a foreign key that pins stored readings
// (left in a database by an older version) costs the prune only, never the
// readings or the other writes of its commit; and a call of many short
// statements gives way to the service's writes like a long statement does.
#include <grpcpp/grpcpp.h>

#include <thread>

#include "database_service/tests/service_fixture.h"
#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent {
namespace {

pb::SensorDataMessage Reading(std::int32_t child_number) {
  pb::SensorDataMessage message;
  message.set_serial_number("NSC" + std::to_string(child_number));
  message.set_child_number(child_number);
  message.set_timestamp(1700000000);
  pb::SensorData* data = message.add_data();
  data->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
  data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  data->set_double_value(21.5);
  return message;
}

pb::ChildDeviceMessage Child(const std::string& serial_number, std::uint32_t child_number) {
  pb::ChildDeviceMessage message;
  message.mutable_child_device()->set_serial_number(serial_number);
  message.mutable_child_device()->set_child_number(child_number);
  message.mutable_child_device()->mutable_firmware_version()->set_major(1);
  return message;
}

// The pin's foreign key: checked at each statement, or at the commit.
class PinnedReadingsTest : public ServiceTest, public ::testing::WithParamInterface<const char*> {
 protected:
  PinnedReadingsTest() : ServiceTest({"--sensor-data-max-rows=40"}) {}

  bool Notify(const pb::SensorDataMessage& message) {
    auto sink = pb::SensorDataSink::NewStub(
        grpc::CreateChannel("unix:" + directory_.path() + "/sensor-data-source/database-manager",
                            grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    context.set_wait_for_ready(true);
    pb::ResultMessage reply;
    const grpc::Status status = sink->Notify(&context, message, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(reply.ok()) << reply.reason();
    return status.ok() && reply.ok();
  }

  std::string Count(const char* table) {
    return Query(std::string("SELECT count(*) AS n FROM ") + table);
  }
};

TEST_P(PinnedReadingsTest, APinnedReadingCostsThePruneOnlyNotTheReadingsOfItsCommit) {
  ASSERT_TRUE(Notify(Reading(1)));
  ASSERT_TRUE(WaitFor([&] { return Count("sensor_data_message") == "[{\"n\":1}]"; }));
  {
    // As a database written before such keys were refused may hold it.
    DirectDatabase db(service_.database_path());
    ASSERT_TRUE(db.Exec((std::string("CREATE TABLE pin (m INTEGER REFERENCES "
                                     "sensor_data_message (id) ") +
                         GetParam() + "); INSERT INTO pin VALUES (1)")
                            .c_str()));
  }
  std::thread devices([&] {
    auto stub = service_.NewStub();
    for (std::uint32_t i = 1; i <= 20; ++i) {
      EXPECT_TRUE(tessaro_sensor_agent::Call(*stub, &Stub::SetChildDevice,
                                             Child("NSC" + std::to_string(i), i))
                      .ok());
    }
  });
  for (std::int32_t i = 2; i <= 100; ++i) ASSERT_TRUE(Notify(Reading(i)));
  devices.join();

  // The pinned message stays, and so does every reading after it: the
  // prune failed alone.
  EXPECT_TRUE(WaitFor([&] { return Count("sensor_data_message") == "[{\"n\":100}]"; }))
      << Count("sensor_data_message");
  EXPECT_EQ(Count("sensor_data_value"), "[{\"n\":100}]");
  EXPECT_EQ(Count("child_device"), "[{\"n\":20}]");
  EXPECT_TRUE(WaitForLog("sensor data not pruned: ", 1));

  // Once the pin goes, the prune catches up.
  Query("DELETE FROM pin");
  ASSERT_TRUE(Notify(Reading(101)));
  EXPECT_TRUE(WaitFor([&] { return Count("sensor_data_message") == "[{\"n\":40}]"; }))
      << Count("sensor_data_message");
}

INSTANTIATE_TEST_SUITE_P(ForeignKeys, PinnedReadingsTest,
                         ::testing::Values("", "DEFERRABLE INITIALLY DEFERRED"));

using ManyStatementsTest = ServiceTest;

TEST_F(ManyStatementsTest, ACallOfManyShortStatementsGivesWayToTheServicesWrite) {
  // Each statement takes a few VM steps but some milliseconds: only a look
  // between statements sees the service waiting.
  pb::SQLResultMessage client_reply;
  std::thread client([&] {
    auto stub = service_.NewStub();
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(40));
    pb::MultiSQLMessage multi;
    multi.add_sqls()->set_statement("CREATE TABLE app_counts (n INTEGER)");
    for (int i = 0; i < 500; ++i) {
      multi.add_sqls()->set_statement("SELECT length(hex(randomblob(999999))) AS n");
    }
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
  EXPECT_EQ(Query("SELECT count(*) AS n FROM sqlite_schema WHERE name = 'app_counts'"),
            "[{\"n\":0}]");
}

}  // namespace
}  // namespace tessaro_sensor_agent
