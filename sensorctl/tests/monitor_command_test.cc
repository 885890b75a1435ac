// `monitor`: the tool registers as a sink with the (fake) agent, which then
// plays its part and calls Notify on the tool's socket; each reading comes
// out as one line or one JSON line, and SIGINT or SIGTERM unregisters.
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "sensor_data_sink.grpc.pb.h"
#include "sensorctl/tests/sensorctl_fixture.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The texts and JSON expected below are built from these exact values. The event has no value, so
// only its type, single-tap, appears in a line.
pb::SensorDataMessage Reading() {
  pb::SensorDataMessage message;
  message.set_serial_number("SN0003");
  message.set_child_number(3);
  message.set_timestamp(1714564800);
  message.set_rssi(-60);
  message.set_battery_voltage(3.01);
  message.set_feature(pb::SENSOR_DATA_FEATURE_LOGGER_DATA);
  pb::SensorData* data = message.add_data();
  data->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_ACCELERATION_X);
  data->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343);
  data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  data->set_double_value(-9.78432);
  pb::SensorEvent* event = message.add_events();
  event->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343);
  event->set_type(pb::SENSOR_EVENT_TYPE_SINGLE_TAP);
  event->set_value_type(pb::SENSOR_EVENT_VALUE_TYPE_NONE);
  return message;
}

// Each test starts the agent itself, or leaves it out, because several of them are about an agent
// that is missing or restarted.
class MonitorCommandTest : public SensorctlTest {
 protected:
  // A sink's socket lies in the same directory as the agent's own and has the sink's name as its
  // file name. That is why the name has to be a plain file name and must not be one already in use
  // there.
  std::string SinkSocket(const std::string& name) const {
    return directory_.path() + "/sensor-data-source/" + name;
  }

  // Calls Notify on the monitor's socket as the agent does.
  pb::ResultMessage Notify(const std::string& name, const pb::SensorDataMessage& message) {
    auto sink = pb::SensorDataSink::NewStub(
        grpc::CreateChannel("unix:" + SinkSocket(name), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    // Without a deadline a monitor that never answers would hang the test.
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    pb::ResultMessage reply;
    const grpc::Status status = sink->Notify(&context, message, &reply);
    // Checks only that the call got through. Whether the monitor took the reading is in the reply,
    // which the caller has to check; a failed call leaves it at its default, with ok false.
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
  }

  // The process is still running when this returns, so the test has to make it stop and then wait
  // for it.
  std::unique_ptr<ToolProcess> StartMonitor(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {ServiceDirectoryOption(), "monitor"});
    return std::make_unique<ToolProcess>(arguments);
  }
};

TEST_F(MonitorCommandTest, PrintsEachReadingAsALineAndUnregistersOnSigint) {
  StartAgent();
  auto monitor = StartMonitor({"--name=watch", "--features=logger-data,child-detection"});
  // Notify may be called as soon as the registration is seen, so the monitor must already listen
  // on its socket when it registers.
  const auto registration = agent_->WaitForCall("RegisterSink");
  ASSERT_TRUE(registration) << monitor->error();
  EXPECT_EQ(registration->argument, "watch");
  EXPECT_THAT(registration->features, ElementsAre(pb::SENSOR_DATA_FEATURE_LOGGER_DATA,
                                                  pb::SENSOR_DATA_FEATURE_CHILD_DETECTION));

  EXPECT_TRUE(Notify("watch", Reading()).ok());
  EXPECT_EQ(monitor->ReadOutputLine(),
            "2024-05-01 12:00:00 child 3 SN0003 [logger data]: acceleration-x=-9.78432 m/s², "
            "battery=3.01 V, rssi=-60 dBm; events: single-tap");

  pb::SensorDataMessage detection;
  detection.set_serial_number("SN0004");
  detection.set_child_number(4);
  detection.set_timestamp(1714564801);
  // The lowest 32-bit value stands for no signal strength and NaN for no battery voltage. Both are
  // left out of the line, which leaves only the event, and detected=false of a child detection
  // reads "child offline".
  detection.set_rssi(std::numeric_limits<std::int32_t>::min());
  detection.set_battery_voltage(std::nan(""));
  detection.set_feature(pb::SENSOR_DATA_FEATURE_CHILD_DETECTION);
  detection.set_repeater_child_number(2);
  pb::SensorEvent* event = detection.add_events();
  event->set_type(pb::SENSOR_EVENT_TYPE_CHILD_DETECTION);
  event->set_value_type(pb::SENSOR_EVENT_VALUE_TYPE_DETECTION);
  event->mutable_detection_event_value()->set_detected(false);
  EXPECT_TRUE(Notify("watch", detection).ok());
  EXPECT_EQ(monitor->ReadOutputLine(),
            "2024-05-01 12:00:01 child 4 SN0004 via repeater 2 [child detection]: events: child "
            "offline");

  monitor->Signal(SIGINT);
  EXPECT_EQ(monitor->Wait(), 0) << monitor->error();
  // A timeout of 0 is enough and also stricter: the process has ended, so the call must have been
  // made before that.
  const auto unregistration = agent_->WaitForCall("Unregister", std::chrono::milliseconds(0));
  ASSERT_TRUE(unregistration);
  EXPECT_EQ(unregistration->argument, "watch");
  EXPECT_THAT(monitor->error(), HasSubstr("unregistered sink 'watch'"));
  struct stat status;
  // stat has to fail, since the monitor removes its socket file when it ends.
  EXPECT_NE(stat(SinkSocket("watch").c_str(), &status), 0) << "the socket is left behind";
}

TEST_F(MonitorCommandTest, PrintsJsonLinesAndUnregistersOnSigterm) {
  StartAgent();
  auto monitor = StartMonitor({"--name=json", "--json"});
  const auto registration = agent_->WaitForCall("RegisterSink");
  ASSERT_TRUE(registration) << monitor->error();
  // Without --features the list is sent empty. The reading below is printed although it is marked
  // as logger data, so the monitor does not filter what it is sent.
  EXPECT_TRUE(registration->features.empty());

  EXPECT_TRUE(Notify("json", Reading()).ok());
  EXPECT_EQ(
      monitor->ReadOutputLine(),
      "{\"timestamp\":1714564800,\"time\":\"2024-05-01 12:00:00\",\"serial_number\":\"SN0003\","
      "\"child_number\":3,\"node_type\":\"sensor\",\"repeater_child_number\":0,"
      "\"feature\":\"logger-data\",\"rssi\":-60,\"battery_voltage\":3.01,\"data\":[{"
      "\"product\":\"adxl343\",\"quantity\":\"acceleration-x\",\"value\":-9.78432,\"unit\":"
      "\"m/s²\"}],\"events\":[{\"product\":\"adxl343\",\"type\":\"single-tap\"}]}");

  monitor->Signal(SIGTERM);
  EXPECT_EQ(monitor->Wait(), 0) << monitor->error();
  EXPECT_TRUE(agent_->WaitForCall("Unregister", std::chrono::milliseconds(0)));
}

// Ctrl-Z and `fg` (SIGSTOP, SIGCONT) end the monitor's signal wait with
// EINTR: that is no request to stop, and the monitor goes on printing.
TEST_F(MonitorCommandTest, GoesOnPrintingAfterAStopAndContinue) {
  StartAgent();
  auto monitor = StartMonitor({"--name=paused"});
  ASSERT_TRUE(agent_->WaitForCall("RegisterSink")) << monitor->error();
  pb::SensorDataMessage reading = Reading();
  reading.set_feature(pb::SENSOR_DATA_FEATURE_NONE);
  EXPECT_TRUE(Notify("paused", reading).ok());
  // Reads the first line away, so that the next one read can only come from the Notify after the
  // pauses.
  ASSERT_TRUE(monitor->ReadOutputLine());

  // Two rounds, because a monitor that gets over the first interruption could still end at the
  // next.
  for (int round = 0; round < 2; ++round) ASSERT_TRUE(monitor->StopAndContinue());
  // The later time tells this reading from the first: 60 seconds more turn 12:00:00 into 12:01:00.
  reading.set_timestamp(1714564860);
  EXPECT_TRUE(Notify("paused", reading).ok());
  const std::optional<std::string> line = monitor->ReadOutputLine();
  ASSERT_TRUE(line) << monitor->error();
  EXPECT_THAT(*line, ::testing::StartsWith("2024-05-01 12:01:00 child 3 SN0003: "));

  monitor->Signal(SIGTERM);
  EXPECT_EQ(monitor->Wait(), 0) << monitor->error();
  EXPECT_TRUE(agent_->WaitForCall("Unregister", std::chrono::milliseconds(0)));
}

TEST_F(MonitorCommandTest, UnregistersWhenItsReaderGoesAway) {
  StartAgent();
  auto monitor = StartMonitor({"--name=piped"});
  ASSERT_TRUE(agent_->WaitForCall("RegisterSink")) << monitor->error();
  monitor->CloseOutput();
  // The reading cannot be written any more, so the reply says ok false although the call itself
  // succeeds. The monitor then stops by itself, with no signal sent, and counts this as a normal
  // end with status 0.
  EXPECT_FALSE(Notify("piped", Reading()).ok());
  EXPECT_EQ(monitor->Wait(), 0) << monitor->error();
  EXPECT_TRUE(agent_->WaitForCall("Unregister", std::chrono::milliseconds(0)));
}

TEST_F(MonitorCommandTest, AgentNotRunningFailsWithNoRetry) {
  // Without --no-retry the monitor would keep trying, as the next test shows, and Run would not
  // return.
  const ToolResult result = Run({"monitor", "--name=alone", "--no-retry"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.error,
              HasSubstr("tessaro-sensorctl: the agent is not running (no socket at '" +
                        directory_.path() + "/sensor-data-source/__SERVICE__')"));
}

TEST_F(MonitorCommandTest, WaitsForTheAgentAndRegistersAgainWhenItRestarts) {
  auto monitor = StartMonitor({"--name=patient", "--retry-interval=1"});
  // Waiting for the message before the agent starts makes sure that the monitor really met the
  // missing agent, and did not just find it running at its first try.
  ASSERT_TRUE(monitor->WaitForError("the agent is not running")) << monitor->error();
  EXPECT_THAT(monitor->error(), HasSubstr("trying again every 1 s"));
  StartAgent();
  ASSERT_TRUE(agent_->WaitForCall("RegisterSink")) << monitor->error();

  StopAgent();
  StartAgent();
  // A FakeAgent serves from its construction on and cannot be restarted, so this is a new one with
  // an empty list. The first RegisterSink it holds is therefore the second registration, and no
  // skip is needed.
  const auto again = agent_->WaitForCall("RegisterSink");
  ASSERT_TRUE(again) << monitor->error();
  EXPECT_EQ(again->argument, "patient");

  monitor->Signal(SIGINT);
  EXPECT_EQ(monitor->Wait(), 0) << monitor->error();
  EXPECT_TRUE(agent_->WaitForCall("Unregister", std::chrono::milliseconds(0)));
}

TEST_F(MonitorCommandTest, RefusesNamesThatAreNotItsOwnSocket) {
  StartAgent();
  // The names are the parent directory, a path, the agent's socket, the database service's name
  // and an empty text. The last case is an unknown feature, refused in the same way.
  const std::pair<const char*, const char*> cases[] = {
      {"--name=..", "the sink name '..' is not a file name"},
      {"--name=a/b", "contains a slash"},
      {"--name=__SERVICE__", "is the agent's own socket"},
      {"--name=database-manager", "belongs to the database service"},
      {"--name=", "the sink name is empty"},
      {"--features=logger", "unknown feature 'logger'"},
  };
  for (const auto& [option, message] : cases) {
    const ToolResult result = Run({"monitor", option});
    EXPECT_EQ(result.status, 2) << option;
    EXPECT_THAT(result.error, HasSubstr(message));
  }
  // All of these are caught before the agent is contacted, so not even a failed registration is
  // recorded.
  EXPECT_TRUE(agent_->calls().empty());
}

TEST_F(MonitorCommandTest, RefusesANameAnotherMonitorListensOn) {
  StartAgent();
  auto first = StartMonitor({"--name=taken"});
  // The first monitor must be listening before the second one starts, or the two would race for
  // the socket.
  ASSERT_TRUE(agent_->WaitForCall("RegisterSink")) << first->error();
  const ToolResult second = Run({"monitor", "--name=taken"});
  // The name itself is valid and only taken at the moment, so the status is 1 and not 2.
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.error, HasSubstr("another program listens on '" + SinkSocket("taken")));
  first->Signal(SIGINT);
  // The first monitor has to survive the attempt and still end normally.
  EXPECT_EQ(first->Wait(), 0);
}

TEST_F(MonitorCommandTest, AgentRefusalIsReported) {
  StartAgent();
  agent_->Refuse("std::invalid_argument: invalid SensorDataSinkFeature value");
  // The monitor ends although --no-retry is not given: a missing agent is waited for, but a
  // refusal is final. The code name and the reason in the message come from the reply that Record
  // filled in.
  const ToolResult result = Run({"monitor", "--name=refused"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.error,
              HasSubstr("the agent refused RegisterSink: STATUS_CODE_RUNTIME_ERROR: "
                        "std::invalid_argument: invalid SensorDataSinkFeature value"));
}

}  // namespace
}  // namespace tessaro_sensor_agent::sensorctl
