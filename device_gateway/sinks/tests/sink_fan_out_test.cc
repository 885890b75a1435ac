// The sink fan-out against real sink servers on Unix sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "device_gateway/sinks/tests/sink_fan_out_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using tessaro_sensor_grpc_service::SensorDataMessage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;

// The feature values are single bits, combined with | into the second argument of
// AddSensorDataSink: all three give 1 + 2 + 4 = 7. With 0 a sink gets just the messages marked
// SENSOR_DATA_FEATURE_NONE.
constexpr unsigned kLoggerData = 1;
constexpr unsigned kChildDetection = 2;
constexpr unsigned kAdjustment = 4;

// Measured on the steady clock, so a change of the wall clock during a test cannot shift the
// result. Fractions of a millisecond are cut off.
long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Appends one data entry. A negative `device_class` leaves the sensor submessage unset, which
// Classes() reports as -1.
void AddData(SensorDataMessage& message, int device_class) {
  auto* data = message.add_data();
  if (device_class >= 0) {
    data->mutable_sensor()->set_device_class(
        static_cast<tessaro_sensor_grpc_service::SensorDeviceClass>(device_class));
  }
  // The offset keeps the value from going negative before the cast: -1 becomes 99, class 6 becomes
  // 106.
  data->set_uint_value(static_cast<unsigned>(device_class + 100));
}

// Device classes of the data entries; -1 for an entry without sensor.
std::vector<int> Classes(const SensorDataMessage& message) {
  std::vector<int> classes;
  for (const auto& data : message.data()) {
    // Presence is tested, not the class value, so an entry whose sensor has class 0 stays distinct
    // from one without a sensor.
    classes.push_back(data.has_sensor() ? data.sensor().device_class() : -1);
  }
  return classes;
}

std::vector<int> ChildNumbers(const std::vector<SensorDataMessage>& messages) {
  std::vector<int> numbers;
  for (const auto& message : messages) numbers.push_back(message.child_number());
  return numbers;
}

TEST_F(SinkFanOutTest, MessagesGoToSinksTakingTheirFeatureAndAdjustmentDataOnlyWhereTaken) {
  SinkTestServer plain(sink_directory_, "plain");
  SinkTestServer logger(sink_directory_, "logger");
  SinkTestServer adjust(sink_directory_, "adjust");
  SinkTestServer all(sink_directory_, "all");
  // The sinks are registered before the fan-out starts, so the very first message already meets
  // all four of them.
  client_->AddSensorDataSink("plain", 0);
  client_->AddSensorDataSink("logger", kLoggerData);
  client_->AddSensorDataSink("adjust", kAdjustment);
  client_->AddSensorDataSink("all", kLoggerData | kChildDetection | kAdjustment);
  StartFanOut();

  // The test keeps its own pointer to this message to check it again after delivery. Its data is
  // complete before Push, because from then on the fan-out thread may read it.
  auto none = MakeMessage("NONE", 1, 10);
  // Both ends of the adjustment range (9 and 16), its lower neighbour 8 and an entry without a
  // sensor are mixed, so the result shows the limits of the filter as well as the order of what it
  // leaves.
  for (int device_class : {6, 9, 7, 16, -1, 8}) AddData(*none, device_class);
  Push(none);
  Push(MakeMessage("LOGGER", 2, 20, tessaro_sensor_grpc_service::SENSOR_DATA_FEATURE_LOGGER_DATA));
  Push(MakeMessage("ADJUST", 3, 30, tessaro_sensor_grpc_service::SENSOR_DATA_FEATURE_ADJUSTMENT));
  Push(MakeMessage("CHILD", 4, 40,
                   tessaro_sensor_grpc_service::SENSOR_DATA_FEATURE_CHILD_DETECTION));
  Push(MakeMessage("LAST", 5, 50));  // every sink takes it: marks the end

  // The counts follow from the features: "plain" takes messages 1 and 5, "logger" adds 2, "adjust"
  // adds 3, and "all" takes all five. Since each sink gets its messages in order, a wrongly sent
  // one would already be in the list when message 5 arrives.
  ASSERT_TRUE(all.WaitForReceived(5, 3000));
  ASSERT_TRUE(plain.WaitForReceived(2, 3000));
  ASSERT_TRUE(logger.WaitForReceived(3, 3000));
  ASSERT_TRUE(adjust.WaitForReceived(3, 3000));
  EXPECT_THAT(ChildNumbers(all.received()), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(ChildNumbers(plain.received()), ElementsAre(1, 5));
  EXPECT_THAT(ChildNumbers(logger.received()), ElementsAre(1, 2, 5));
  EXPECT_THAT(ChildNumbers(adjust.received()), ElementsAre(1, 3, 5));

  // Without the adjustment feature the classes 9 to 16 are gone, the rest
  // keep their order; the queue's own message is untouched.
  EXPECT_THAT(Classes(plain.received()[0]), ElementsAre(6, 7, -1, 8));
  EXPECT_THAT(Classes(logger.received()[0]), ElementsAre(6, 7, -1, 8));
  EXPECT_THAT(Classes(adjust.received()[0]), ElementsAre(6, 9, 7, 16, -1, 8));
  EXPECT_THAT(Classes(all.received()[0]), ElementsAre(6, 9, 7, 16, -1, 8));
  // One message serves all the sinks, so the filter has to work on a copy. Erasing in place for
  // "plain" could take 9 and 16 away from "adjust" and "all" too.
  EXPECT_THAT(Classes(*none), ElementsAre(6, 9, 7, 16, -1, 8));

  EXPECT_FALSE(log_.Find("thread-1: 'plain': ignore unsupported message").empty());
  EXPECT_FALSE(log_.Find("thread-1: 'plain' does not support adjustment feature. so erase "
                         "adjustment data")
                   .empty());
  EXPECT_TRUE(log_.Find("'all' does not support adjustment feature").empty());
  auto delivered = log_.Find(
      "completed: sensor data message: all: notification succeeded: "
      "'LOGGER':'2':'20'");
  ASSERT_EQ(1u, delivered.size());
  EXPECT_EQ(LogLevel::kDebug, delivered[0].level);
  EXPECT_FALSE(log_.Find("sensor data message: try to send: 'ADJUST':'3':'30':'3'").empty());
}

TEST_F(SinkFanOutTest, MessageNoSinkTakesIsDroppedAtOnce) {
  SinkTestServer plain(sink_directory_, "plain");
  client_->AddSensorDataSink("plain", 0);
  StartFanOut();
  auto start = Clock::now();
  for (int n = 1; n <= 20; ++n) {
    Push(MakeMessage("CHILD", n, n,
                     tessaro_sensor_grpc_service::SENSOR_DATA_FEATURE_CHILD_DETECTION));
  }
  // This message is queued behind the other twenty, so its arrival shows that they have all been
  // dealt with, and their log lines can be counted without another wait.
  Push(MakeMessage("LAST", 21, 21));
  ASSERT_TRUE(plain.WaitForReceived(1, 3000));
  // Twenty messages without a taker cost no sweep of a second each.
  EXPECT_LT(MillisecondsSince(start), 1000);
  EXPECT_THAT(ChildNumbers(plain.received()), ElementsAre(21));
  EXPECT_EQ(20u, log_.Find("there is no feature-supported sensor data sink at all").size());
}

// The registered client of `name`, or null.
SensorDataSinkClient::ClientPtr FindClient(SensorDataSinkClient& fan_out, const std::string& name) {
  for (const auto& client : fan_out.GetActiveClientList()) {
    if (client->name() == name) return client;
  }
  // Callers assert the result before they read its counters.
  return nullptr;
}

// A sink answering after 600 ms misses the deadline; the lost notification
// is a warning for "database-manager" only. Both are ready for the next one.

TEST_F(SinkFanOutTest, SlowSinkExceedsTheDeadlineAndTakesTheNextMessage) {
  // The delay depends on the call index alone and the lambda holds no state, so both servers can
  // share it. 600 ms is 100 ms past the 500 ms deadline of a call.
  auto first_slow = [](grpc::ServerContext*, const SinkTestServer::Message&, int index) {
    return index == 0 ? SinkTestServer::Sleep(600) : grpc::Status::OK;
  };
  SinkTestServer database(sink_directory_, "database-manager", first_slow);
  SinkTestServer viewer(sink_directory_, "viewer", first_slow);
  client_->AddSensorDataSink("database-manager", 0);
  client_->AddSensorDataSink("viewer", 0);
  StartFanOut();

  Push(MakeMessage("SLOW", 1, 100));
  const char* late = ": notification exceeded the deadline: 'SLOW':'1':'100'";
  // Both misses are awaited before the next message is pushed, so that one meets two sinks whose
  // first call is over. The waits also guarantee that the lookups by [0] below find a record.
  ASSERT_TRUE(log_.WaitFor(std::string("database-manager") + late, 2000));
  ASSERT_TRUE(log_.WaitFor(std::string("viewer") + late, 2000));
  EXPECT_EQ(LogLevel::kWarning, log_.Find(std::string("database-manager") + late)[0].level);
  EXPECT_EQ(LogLevel::kInfo, log_.Find(std::string("viewer") + late)[0].level);

  Push(MakeMessage("NEXT", 2, 200));
  EXPECT_TRUE(log_.WaitFor("database-manager: notification succeeded: 'NEXT':'2':'200'", 2000));
  EXPECT_TRUE(log_.WaitFor("viewer: notification succeeded: 'NEXT':'2':'200'", 2000));
  // The outcomes are counted as they are logged.
  const auto viewer_client = FindClient(*client_, "viewer");
  ASSERT_TRUE(viewer_client);
  // A reference into the client, so `viewer_client` has to stay in scope while the counters are
  // read.
  const SinkCounters& counters = viewer_client->counters();
  EXPECT_EQ(1u, Read(counters.deadline_exceeded));
  EXPECT_EQ(1u, Read(counters.delivered));
  // `missed` is the total over the kinds of failure: here the one late call, with nothing
  // cancelled or failed.
  EXPECT_EQ(1u, Read(counters.missed));
  EXPECT_EQ(0u, Read(counters.cancelled) + Read(counters.failed));
}

// A sink that answers CANCELLED itself gets each message once: the fan-out
// sends a message again only after cancelling the call itself.
TEST_F(SinkFanOutTest, ASinkThatAnswersCancelledIsNotCalledAgainForTheSameMessage) {
  SinkTestServer app(sink_directory_, "app",
                     [](grpc::ServerContext*, const SinkTestServer::Message&, int) {
                       return grpc::Status(grpc::StatusCode::CANCELLED, "busy");
                     });
  client_->AddSensorDataSink("app", 0);
  StartFanOut();

  Push(MakeMessage("FIRST", 1, 1));
  ASSERT_TRUE(log_.WaitFor("app: notification cancelled: 'FIRST':'1':'1'", 2000));
  // The next message is taken once the first one's window has ended.
  Push(MakeMessage("SECOND", 2, 2));
  ASSERT_TRUE(log_.WaitFor("app: notification cancelled: 'SECOND':'2':'2'", 2000));
  ASSERT_TRUE(app.WaitForArrivals(2, 1000));
  // A repeated call would need a moment to arrive. Without this pause the count of 2 could be read
  // just before a third call came in.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(2u, app.arrival_count());
  EXPECT_EQ(1u, log_.Find("notification cancelled: 'FIRST'").size());
  EXPECT_EQ(1u, log_.Find("notification cancelled: 'SECOND'").size());
  auto cancelled = log_.Find("completed: sensor data message: app: notification cancelled");
  ASSERT_FALSE(cancelled.empty());
  EXPECT_EQ(LogLevel::kInfo, cancelled[0].level);
  // Each message that the sink refused is counted as missed.
  const auto app_client = FindClient(*client_, "app");
  ASSERT_TRUE(app_client);
  EXPECT_EQ(2u, Read(app_client->counters().cancelled));
  EXPECT_EQ(2u, Read(app_client->counters().missed));
  EXPECT_EQ(0u, Read(app_client->counters().delivered));
}

// A sink that takes the call but answers `ok` false (a database service
// whose queue is full) did not take the message: each refusal counts as
// failed and missed, the first is logged with the reply's reason, the others
// are counted in the line that ends the run of failures.
TEST_F(SinkFanOutTest, ASinkThatAnswersNotOkIsAFailedNotificationWithTheReplysReason) {
  SinkTestServer database(sink_directory_, "database-manager");
  // The call itself still completes; it is the reply that carries the refusal and its reason.
  database.RefuseWith(tessaro_sensor_grpc_service::STATUS_CODE_NO_RESOURCE, "queue full");
  client_->AddSensorDataSink("database-manager", 0);
  StartFanOut();
  for (int i = 1; i <= 3; ++i) Push(MakeMessage("FULL", i, i));
  const auto database_client = FindClient(*client_, "database-manager");
  ASSERT_TRUE(database_client);
  // Each refusal is counted once its call has ended.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  // The counter is polled because the log cannot tell when the third refusal is in: only the first
  // one gets a line of its own.
  while (Read(database_client->counters().failed) < 3 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(3u, Read(database_client->counters().failed));
  // The server may accept again only after three counted refusals. Switched earlier, it would take
  // one of the FULL messages and the run would be shorter than 3.
  database.RefuseWith(tessaro_sensor_grpc_service::STATUS_CODE_OK, "");
  Push(MakeMessage("ROOM", 4, 4));
  ASSERT_TRUE(log_.WaitFor("notification succeeded: 'ROOM':'4':'4'", 2000));
  // Looked up without a wait, so the line that ends the run must be written no later than the
  // success line awaited above.
  EXPECT_EQ(1u, log_.Find("'database-manager': 3 notifications failed in a row").size());

  auto refused = log_.Find("database-manager: notification refused");
  ASSERT_EQ(1u, refused.size());
  EXPECT_EQ(LogLevel::kErr, refused[0].level);
  EXPECT_NE(std::string::npos,
            refused[0].text.find("completed: sensor data message: database-manager: notification "
                                 "refused: 'FULL':'1':'1':'queue full':'1'"))
      << refused[0].text;
  EXPECT_EQ(3u, Read(database_client->counters().failed));
  EXPECT_EQ(3u, Read(database_client->counters().missed));
  EXPECT_EQ(1u, Read(database_client->counters().delivered));
}

TEST_F(SinkFanOutTest, ReRegistrationReplacesTheOldClient) {
  SinkTestServer app(sink_directory_, "app");
  client_->AddSensorDataSink("app", 0);
  StartFanOut();
  Push(MakeMessage("ADJUST", 1, 1, tessaro_sensor_grpc_service::SENSOR_DATA_FEATURE_ADJUSTMENT));
  // Shows that the registration without features has handled message 1 before it is replaced.
  ASSERT_TRUE(log_.WaitFor("'app': ignore unsupported message", 2000));

  auto start = Clock::now();
  // Same name and same server; only the features differ.
  client_->AddSensorDataSink("app", kAdjustment);  // waits for the old client
  EXPECT_LT(MillisecondsSince(start), 1500);
  Push(MakeMessage("ADJUST", 2, 2, tessaro_sensor_grpc_service::SENSOR_DATA_FEATURE_ADJUSTMENT));
  ASSERT_TRUE(app.WaitForReceived(1, 2000));
  // Message 1 was ignored, not kept: the new registration takes adjustment messages, yet the first
  // one to arrive is number 2.
  EXPECT_EQ(2, app.received()[0].child_number());
  EXPECT_EQ(1u, client_->GetActiveClientList().size());
}

TEST_F(SinkFanOutTest, UnregisteringWaitsForTheOutstandingCall) {
  SinkTestServer app(sink_directory_, "app",
                     [](grpc::ServerContext* context, const SinkTestServer::Message&, int) {
                       return SinkTestServer::HangUntilCancelled(context, 3000);
                     });
  client_->AddSensorDataSink("app", 0);
  StartFanOut();
  Push(MakeMessage("HELD", 1, 1));
  // Unregistering must start while the call is in flight; before its arrival there might be
  // nothing to wait for.
  ASSERT_TRUE(app.WaitForArrivals(1, 2000));

  // The call began shortly before this point, so most of its 500 ms is still to run. The lower
  // bound of 250 ms leaves room for the time already spent.
  auto start = Clock::now();
  // Runs on a thread of its own, so the test can observe that the caller is still blocked after
  // 150 ms.
  auto unregistered =
      std::async(std::launch::async, [this] { client_->RemoveSensorDataSink("app"); });
  EXPECT_EQ(std::future_status::timeout, unregistered.wait_for(std::chrono::milliseconds(150)));
  ASSERT_EQ(std::future_status::ready, unregistered.wait_for(std::chrono::milliseconds(2000)));
  // The call's completion (its 500 ms deadline) released it.
  EXPECT_GE(MillisecondsSince(start), 250);
  EXPECT_FALSE(log_.Find("app: notification exceeded the deadline: 'HELD'").empty());
  EXPECT_THAT(client_->GetActiveClientList(), IsEmpty());
}

TEST_F(SinkFanOutTest, UnregisteringAnIdleSinkNeedsNoMessage) {
  SinkTestServer app(sink_directory_, "app");
  client_->AddSensorDataSink("app", 0);
  // The fan-out thread does not run yet, so nothing could release a caller that waited here.
  client_->RemoveSensorDataSink("nobody");  // unknown: returns at once
  StartFanOut();
  Push(MakeMessage("ONE", 1, 1));
  // Waits for the logged outcome, not just the arrival at the server, so that no call is
  // outstanding when the sink is removed.
  ASSERT_TRUE(log_.WaitFor("app: notification succeeded: 'ONE'", 2000));

  auto start = Clock::now();
  client_->RemoveSensorDataSink("app");
  EXPECT_LT(MillisecondsSince(start), 1500);

  EXPECT_THAT(client_->GetActiveClientList(), IsEmpty());
  Push(MakeMessage("TWO", 2, 2));
  ASSERT_TRUE(log_.WaitFor("there is no sensor data sink at all", 2000));
  EXPECT_EQ(1u, app.received().size());
}

TEST_F(SinkFanOutTest, MessageWaitsAtTheHeadUntilASinkRegisters) {
  StartFanOut();
  Push(MakeMessage("EARLY", 1, 1));
  ASSERT_TRUE(log_.WaitFor("thread-1: there is no sensor data sink at all", 2000));
  auto put_back = Clock::now();
  // The log line can come before the message is back in the queue, so the size may still be 0 for
  // a moment. The poll gives it up to a second.
  while (QueueSize() != 1 && MillisecondsSince(put_back) < 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(1u, QueueSize());

  // The server exists before its name is registered, so the first call finds a socket.
  SinkTestServer app(sink_directory_, "app");
  auto start = Clock::now();
  client_->AddSensorDataSink("app", 0);
  ASSERT_TRUE(app.WaitForReceived(1, 3000));
  EXPECT_EQ("EARLY", app.received()[0].serial_number());
  // The registration wakes the fan-out; it does not wait for its sweep.
  EXPECT_LT(MillisecondsSince(start), 800);
  EXPECT_EQ(0u, QueueSize());
}

TEST_F(SinkFanOutTest, ShutdownEndsRunPromptlyEvenWithACallInFlight) {
  SinkTestServer app(sink_directory_, "app",
                     [](grpc::ServerContext* context, const SinkTestServer::Message&, int) {
                       return SinkTestServer::HangUntilCancelled(context, 3000);
                     });
  client_->AddSensorDataSink("app", 0);
  StartFanOut();
  ASSERT_TRUE(log_.WaitFor("thread-1: Start", 2000));
  Push(MakeMessage("HELD", 1, 1));
  ASSERT_TRUE(app.WaitForArrivals(1, 2000));
  auto start = Clock::now();
  // The sink would hold the call for up to 3000 ms, so a join within 1500 ms means that Shutdown
  // did not wait for the sink to give up. A successful join also resets `thread_`, and TearDown
  // then has nothing left to stop.
  ASSERT_TRUE(StopFanOut(1500));
  EXPECT_LT(MillisecondsSince(start), 1200);
}

TEST_F(SinkFanOutTest, ShutdownOfAnIdleFanOutIsImmediate) {
  StartFanOut();
  // Makes sure that the thread is running, so the time measured is that of ending a run and not of
  // starting one.
  ASSERT_TRUE(log_.WaitFor("thread-1: Start", 2000));
  auto start = Clock::now();
  // No sink is registered and nothing is queued, so Shutdown alone has to bring the thread to its
  // end.
  ASSERT_TRUE(StopFanOut(1500));
  EXPECT_LT(MillisecondsSince(start), 500);
}

}  // namespace
}  // namespace tessaro_sensor_agent
