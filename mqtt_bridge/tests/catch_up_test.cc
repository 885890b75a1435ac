// The catch-up after a start: what the real database service stored after
// each child's newest reading in the spool (after the newest of all for a
// child the spool never saw) is forwarded in its order, then the
// notifications held meanwhile, those already read left out. A reading
// caught up is published as the agent would have notified the bridge of it:
// only the message features the bridge takes, and its adjustment data only
// with the adjustment feature.
#include "mqtt_bridge/catch_up.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <thread>

#include "database_service/testing/service_process.h"
#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;

pb::SensorDataMessage Stored(pb::SensorDataFeature feature) {
  pb::SensorDataMessage message;
  message.set_serial_number("SN000000000001");
  message.set_timestamp(100);
  message.set_feature(feature);
  for (pb::SensorDeviceClass device_class :
       {pb::SENSOR_DEVICE_CLASS_TEMPERATURE, pb::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_1,
        pb::SENSOR_DEVICE_CLASS_HUMIDITY, pb::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_8}) {
    message.add_data()->mutable_sensor()->set_device_class(device_class);
  }
  return message;
}

TEST(AsNotifiedToTest, TheBridgeGetsWhatTheAgentWouldHaveSentIt) {
  using Features = std::vector<pb::SensorDataFeature>;
  const Features bridge_default = {pb::SENSOR_DATA_FEATURE_LOGGER_DATA,
                                   pb::SENSOR_DATA_FEATURE_CHILD_DETECTION};
  const Features with_adjustment = {pb::SENSOR_DATA_FEATURE_ADJUSTMENT};
  const struct {
    pb::SensorDataFeature feature;
    Features features;
    int data;  // -1: not notified at all
  } cases[] = {
      {pb::SENSOR_DATA_FEATURE_NONE, bridge_default, 2},
      {pb::SENSOR_DATA_FEATURE_NONE, {}, 2},
      {pb::SENSOR_DATA_FEATURE_NONE, with_adjustment, 4},
      {pb::SENSOR_DATA_FEATURE_LOGGER_DATA, bridge_default, 2},
      {pb::SENSOR_DATA_FEATURE_LOGGER_DATA, with_adjustment, -1},
      {pb::SENSOR_DATA_FEATURE_CHILD_DETECTION, bridge_default, 2},
      {pb::SENSOR_DATA_FEATURE_CHILD_DETECTION, {}, -1},
  };
  for (const auto& test : cases) {
    const auto notified = AsNotifiedTo(Stored(test.feature), test.features);
    SCOPED_TRACE(testing::Message() << "feature " << test.feature << ", "
                                    << test.features.size() << " features");
    if (test.data < 0) {
      EXPECT_FALSE(notified);
      continue;
    }
    ASSERT_TRUE(notified);
    ASSERT_EQ(notified->data_size(), test.data);
    EXPECT_EQ(notified->serial_number(), "SN000000000001");
    EXPECT_EQ(notified->data(0).sensor().device_class(), pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
    if (test.data == 2) {
      EXPECT_EQ(notified->data(1).sensor().device_class(), pb::SENSOR_DEVICE_CLASS_HUMIDITY);
    }
  }
}

// 2024-05-01: within the retention the service is started with.
constexpr std::int64_t kTime = 1714564800;

pb::SensorDataMessage Reading(const std::string& serial_number, std::int64_t second) {
  pb::SensorDataMessage message = Stored(pb::SENSOR_DATA_FEATURE_NONE);
  message.set_serial_number(serial_number);
  message.set_timestamp(kTime + second);
  return message;
}

class CatchUpTest : public ::testing::Test {
 protected:
  CatchUpTest()
      : database_(ServiceProcess::ProgramPath(), directory_.path(),
                  {"--sensor-data-max-age=3000000000"}) {}

  // Hands `readings` to the service as the agent does and waits until all
  // are stored.
  void Store(const std::vector<pb::SensorDataMessage>& readings) {
    database_.Start();
    auto sink = pb::SensorDataSink::NewStub(
        grpc::CreateChannel("unix:" + directory_.path() + "/sensor-data-source/database-manager",
                            grpc::InsecureChannelCredentials()));
    for (const pb::SensorDataMessage& reading : readings) {
      grpc::ClientContext context;
      pb::ResultMessage reply;
      ASSERT_TRUE(sink->Notify(&context, reading, &reply).ok() && reply.ok()) << reply.reason();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (StoredCount() < readings.size() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(StoredCount(), readings.size());
  }

  std::size_t StoredCount() {
    pb::SQLMessage request;
    request.mutable_sql()->set_statement("SELECT count(*) AS n FROM sensor_data_message");
    pb::SQLResultMessage reply;
    grpc::ClientContext context;
    if (!database_.NewStub()->ExecuteSQL(&context, request, &reply).ok()) return 0;
    // [{"n":N}]
    const std::size_t colon = reply.result_json().find(':');
    return colon == std::string::npos ? 0 : std::stoul(reply.result_json().substr(colon + 1));
  }

  void AddChildDevice(const std::string& serial_number, std::uint32_t child_number) {
    pb::ChildDeviceMessage request;
    request.mutable_child_device()->set_serial_number(serial_number);
    request.mutable_child_device()->set_child_number(child_number);
    pb::ResultMessage reply;
    grpc::ClientContext context;
    ASSERT_TRUE(database_.NewStub()->SetChildDevice(&context, request, &reply).ok() && reply.ok())
        << reply.reason();
  }

  static void WaitUntilOver(const CatchUp& catch_up) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!catch_up.over() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  TemporaryDirectory directory_;
  ServiceProcess database_;
  // What the catch-up forwarded, as "SERIAL@SECOND".
  std::vector<std::string> forwarded_;
  CatchUp::Forward Record() {
    return [this](const pb::SensorDataMessage& message) {
      forwarded_.push_back(message.serial_number() + "@" +
                           std::to_string(message.timestamp() - kTime));
    };
  }
};

TEST_F(CatchUpTest, StoredReadingsAfterTheSpoolsNewestComeFirstThenTheHeldOnes) {
  // "SNA" is in the spool up to second 1; "SNB" never reached the bridge.
  Store({Reading("SNA", 0), Reading("SNA", 1), Reading("SNB", 0), Reading("SNA", 2),
         Reading("SNB", 3), Reading("SNA", 3), Reading("SNA", 4), Reading("SNB", 5)});
  // The catch-up learns of "SNB" from the service's child devices and takes
  // its readings after the newest the spool had of any child (second 1).
  AddChildDevice("SNB", 2);
  CatchUp catch_up(directory_.path(), {{"SNA", kTime + 1}},
                   {pb::SENSOR_DATA_FEATURE_LOGGER_DATA}, Record());
  // Notifications that come before and during the catch-up are held: one
  // that the database also has, and one newer.
  EXPECT_TRUE(catch_up.Hold(Reading("SNA", 4)));
  EXPECT_TRUE(catch_up.Hold(Reading("SNA", 6)));
  catch_up.Begin();
  WaitUntilOver(catch_up);
  ASSERT_TRUE(catch_up.over());
  EXPECT_EQ(forwarded_, (std::vector<std::string>{"SNA@2", "SNA@3", "SNA@4", "SNB@3", "SNB@5",
                                                  "SNA@6"}));
  // Over: the caller forwards notifications itself again.
  EXPECT_FALSE(catch_up.Hold(Reading("SNA", 7)));
}

TEST_F(CatchUpTest, NothingSeenMeansNothingToCatchUpAndNothingHeld) {
  CatchUp catch_up(directory_.path(), {}, {}, Record());
  EXPECT_TRUE(catch_up.over());
  EXPECT_FALSE(catch_up.Hold(Reading("SNA", 1)));
  catch_up.Begin();
  EXPECT_TRUE(forwarded_.empty());
}

TEST_F(CatchUpTest, WithoutTheDatabaseServiceTheHeldNotificationsStillGoOut) {
  CatchUp catch_up(directory_.path(), {{"SNA", kTime}}, {}, Record());
  EXPECT_TRUE(catch_up.Hold(Reading("SNA", 2)));
  catch_up.Begin();
  WaitUntilOver(catch_up);
  ASSERT_TRUE(catch_up.over());
  EXPECT_EQ(forwarded_, (std::vector<std::string>{"SNA@2"}));
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
