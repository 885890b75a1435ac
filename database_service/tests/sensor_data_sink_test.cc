// The "database-manager" sink: registration with a fake agent (also after the
// agent restarts), storage of every notification (committed shortly after
// its answer, and at the latest when the service stops), and retention.
#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "database_service/testing/agent_socket_server.h"
#include "database_service/tests/service_fixture.h"
#include "sensor_data_sink.grpc.pb.h"
#include "sensor_data_source.grpc.pb.h"

namespace tessaro_sensor_agent {
namespace {

// Upper bound for waiting on the service; a wait that is satisfied earlier returns at once.
constexpr auto kWait = std::chrono::seconds(10);

// The agent's SensorDataSource as far as a sink needs it: it records
// RegisterSink calls.
class FakeAgent final : public pb::SensorDataSource::Service {
 public:
  explicit FakeAgent(const std::string& service_directory) {
    // The server starts in the constructor's body, when all members exist already, so a
    // registration that arrives immediately finds the mutex and the list ready.
    server_ = ServeOnAgentSocket(service_directory, this);
  }
  // Shutting down here, before any member is destroyed, keeps a late call from touching a mutex or
  // list that is gone. The deadline of now cancels calls still running instead of waiting for
  // them.
  ~FakeAgent() override { server_->Shutdown(std::chrono::system_clock::now()); }

  grpc::Status RegisterSink(grpc::ServerContext*, const pb::SensorDataSinkMessage* request,
                            pb::ResultMessage* reply) override {
    // gRPC runs handlers on its own threads while the test reads the list from another.
    std::lock_guard<std::mutex> lock(mutex_);
    registrations_.push_back(*request);
    reply->set_ok(true);
    reply->set_reason("OK");
    changed_.notify_all();
    return grpc::Status::OK;
  }

  // Waits until `count` registrations arrived; returns how many did.
  std::size_t WaitForRegistrations(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return registrations_.size() >= count; });
    // The actual number is returned, not whether the wait succeeded: a caller that wants one
    // registration and gets 2 sees the surplus, and one that gets 0 sees the timeout.
    return registrations_.size();
  }

  pb::SensorDataSinkMessage registration(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returned as a copy made under the lock, because a further registration may move the vector's
    // elements. at() throws on an index that has not arrived yet.
    return registrations_.at(i);
  }

 private:
  std::unique_ptr<grpc::Server> server_;
  std::mutex mutex_;  // guards registrations_
  std::condition_variable changed_;
  std::vector<pb::SensorDataSinkMessage> registrations_;
};

class SensorDataSinkTest : public ServiceTest {
 protected:
  // By default at most 5 messages and one hour are kept, small enough for a test to reach. A
  // derived fixture can pass other options, or none.
  explicit SensorDataSinkTest(std::vector<std::string> limits = {"--sensor-data-max-rows=5",
                                                                 "--sensor-data-max-age=3600"})
      : ServiceTest(std::move(limits)) {}

  // Sends one reading as the agent would, over the sink's own socket and a new channel. A failed
  // call is recorded as a test failure and returns an empty reply, whose ok() is false, so callers
  // that check the reply notice as well.
  pb::ResultMessage Notify(const pb::SensorDataMessage& message) {
    auto channel =
        grpc::CreateChannel("unix:" + directory_.path() + "/sensor-data-source/database-manager",
                            grpc::InsecureChannelCredentials());
    auto sink = pb::SensorDataSink::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
    pb::ResultMessage reply;
    grpc::Status status = sink->Notify(&context, message, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
  }

  // Waits until `statement` answers `rows`: a notification is answered
  // before its commit.
  void ExpectRows(const std::string& statement, const std::string& rows) {
    std::string last;
    // The answer is kept in last on every try, so when the wait runs out the comparison below
    // prints what was there at the end.
    WaitFor([&] { return (last = Query(statement)) == rows; });
    EXPECT_EQ(last, rows) << statement;
  }
};

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Builds a complete reading with one temperature value of 21.5; Reading(3, t) has the serial
// number NSC3. The timestamp is the time of measurement, which is separate from the time at which
// the service receives it.
pb::SensorDataMessage Reading(std::int32_t child_number, std::int64_t timestamp) {
  pb::SensorDataMessage message;
  message.set_serial_number("NSC" + std::to_string(child_number));
  message.set_child_number(child_number);
  message.set_rssi(-70);
  message.set_timestamp(timestamp);
  message.set_battery_voltage(3.25);
  message.set_feature(pb::SENSOR_DATA_FEATURE_NONE);
  pb::SensorData* data = message.add_data();
  data->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
  data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  data->set_double_value(21.5);
  return message;
}

TEST_F(SensorDataSinkTest, RegistersWhenTheAgentAppearsAndAgainAfterItRestarts) {
  std::unique_ptr<FakeAgent> agent = std::make_unique<FakeAgent>(directory_.path());
  ASSERT_EQ(agent->WaitForRegistrations(1), 1u) << service_.LogTail();
  pb::SensorDataSinkMessage registration = agent->registration(0);
  EXPECT_EQ(registration.name(), "database-manager");
  ASSERT_EQ(registration.features_size(), 3);
  EXPECT_EQ(registration.features(0), pb::SENSOR_DATA_FEATURE_LOGGER_DATA);
  EXPECT_EQ(registration.features(1), pb::SENSOR_DATA_FEATURE_CHILD_DETECTION);
  EXPECT_EQ(registration.features(2), pb::SENSOR_DATA_FEATURE_ADJUSTMENT);

  // The first agent has to be gone before the next is built. Plain assignment would construct the
  // new one first, while the old one still served the same socket.
  agent.reset();
  agent = std::make_unique<FakeAgent>(directory_.path());
  // The new agent starts with an empty list, so this one registration can only have been made
  // after the restart.
  EXPECT_EQ(agent->WaitForRegistrations(1), 1u) << service_.LogTail();
  // Once is enough while the agent stays: a registration costs the agent the
  // end of the previous one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // One registration is there already, so this returns immediately, and a second one made during
  // the pause would turn the result into 2.
  EXPECT_EQ(agent->WaitForRegistrations(1), 1u);
}

TEST_F(SensorDataSinkTest, EveryNotificationIsStoredWithItsValuesAndEvents) {
  pb::SensorDataMessage message = Reading(3, Now());
  message.set_feature(pb::SENSOR_DATA_FEATURE_LOGGER_DATA);
  // SQLite has no NaN to store; the voltage is expected back as null, not as 0.
  message.set_battery_voltage(std::nan(""));
  message.set_node_type(pb::NODE_TYPE_REPEATER);
  message.set_repeater_child_number(9);
  // This is the second value of the message, after the one from Reading, so it belongs at position
  // 1 with the first at position 0.
  pb::SensorData* data = message.add_data();
  data->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_ACCELERATION_Z);
  data->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343);
  data->mutable_sensor()->set_endpoint_address(2);
  data->set_value_type(pb::SENSOR_VALUE_TYPE_SINT);
  data->set_sint_value(-981);
  pb::SensorEvent* event = message.add_events();
  event->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_CHILD_DEVICE);
  event->set_type(pb::SENSOR_EVENT_TYPE_CHILD_DETECTION);
  event->set_value_type(pb::SENSOR_EVENT_VALUE_TYPE_DETECTION);
  event->mutable_detection_event_value()->set_detected(true);
  // An event without any value: its detected column must be null, which tells it apart from a
  // detection whose result is false.
  message.add_events()->set_type(pb::SENSOR_EVENT_TYPE_FREE_FALL);

  pb::ResultMessage reply = Notify(message);
  EXPECT_TRUE(reply.ok()) << reply.reason();

  // This waits for the commit. The queries after it do not wait, so they rely on values and events
  // becoming visible together with their message.
  ExpectRows("SELECT count(*) AS n FROM sensor_data_message", "[{\"n\":1}]");
  // The timestamp differs from run to run, so it is compared inside the query, where a match reads
  // as 1, and the expected text can stay fixed.
  EXPECT_EQ(Query("SELECT serial_number, child_number, rssi, timestamp = ?1 AS same_time, feature, "
                  "battery_voltage, node_type, repeater_child_number FROM sensor_data_message",
                  {std::to_string(message.timestamp())}),
            "[{\"serial_number\":\"NSC3\",\"child_number\":3,\"rssi\":-70,\"same_time\":1,"
            "\"feature\":1,\"battery_voltage\":null,\"node_type\":1,\"repeater_child_number\":9}]");
  // The value column hands back both kinds of number as they were sent: 21.5 as a double and -981
  // as an integer.
  EXPECT_EQ(Query("SELECT position, device_class, product_id, endpoint_address, value_type, value "
                  "FROM sensor_data_value ORDER BY position"),
            "[{\"position\":0,\"device_class\":6,\"product_id\":0,\"endpoint_address\":0,"
            "\"value_type\":3,\"value\":21.5},"
            "{\"position\":1,\"device_class\":4,\"product_id\":2,\"endpoint_address\":2,"
            "\"value_type\":2,\"value\":-981}]");
  EXPECT_EQ(Query("SELECT type, value_type, detected FROM sensor_data_event ORDER BY position"),
            "[{\"type\":7,\"value_type\":2,\"detected\":1},"
            "{\"type\":3,\"value_type\":0,\"detected\":null}]");
}

// The first two messages have their times the wrong way round on purpose: one was received two
// hours ago but measured now, the other received now but measured two hours ago. Pruning by the
// measured time would keep the wrong one.
TEST_F(SensorDataSinkTest, StoredSensorDataIsPrunedByCountAndByTheTimeOfReceipt) {
  const std::int64_t now = Now();
  // A message the service received two hours ago: older than the hour kept.
  Query(
      "INSERT INTO sensor_data_message (received_at, serial_number, child_number, rssi, "
      "timestamp, feature, node_type, repeater_child_number) "
      "VALUES (?1, 'NSC0', 0, 0, ?2, 0, 0, 0)",
      {std::to_string(now - 7200), std::to_string(now)});
  // Measured two hours ago but received now, like logger data uploaded late
  // or a reading of a child with a wrong clock: kept.
  EXPECT_TRUE(Notify(Reading(1, now - 7200)).ok());
  ExpectRows("SELECT child_number FROM sensor_data_message", "[{\"child_number\":1}]");
  // With child 1 still stored, these seven make eight messages; the limit of 5 drops the oldest
  // three and leaves children 4 to 8.
  for (std::int32_t child_number = 2; child_number <= 8; ++child_number) {
    ASSERT_TRUE(Notify(Reading(child_number, now)).ok());
  }
  ExpectRows("SELECT child_number FROM sensor_data_message ORDER BY id",
             "[{\"child_number\":4},{\"child_number\":5},{\"child_number\":6},"
             "{\"child_number\":7},{\"child_number\":8}]");
  // Values go with their messages.
  EXPECT_EQ(Query("SELECT count(*) AS n FROM sensor_data_value"), "[{\"n\":5}]");
}

// Runs without retention options, because the default limit of 5 rows would remove most of the
// readings that the test counts.
class UnprunedSensorDataSinkTest : public SensorDataSinkTest {
 protected:
  UnprunedSensorDataSinkTest() : SensorDataSinkTest({}) {}
};

TEST_F(UnprunedSensorDataSinkTest, ReadingsAnsweredBeforeSigtermAreStoredBeforeTheServiceEnds) {
  constexpr int kReadings = 40;
  for (int i = 0; i < kReadings; ++i) {
    // Child numbers run 1, 2, 3, 4 and then start again at 1. The assertion makes sure that each
    // reading was answered ok before the service is told to stop.
    ASSERT_TRUE(Notify(Reading(1 + i % 4, Now())).ok());
  }
  Restart();  // SIGTERM at once, then a new start on the same file
  // A plain query is enough here: the process that took the readings has ended, so anything it had
  // not stored by then could no longer appear.
  EXPECT_EQ(Query("SELECT count(*) AS n FROM sensor_data_message"),
            "[{\"n\":" + std::to_string(kReadings) + "}]");
}

}  // namespace
}  // namespace tessaro_sensor_agent
