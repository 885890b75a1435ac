// The AgentStatus service beside SensorDataSource on the agent's socket:
// one call returns the counters, the joined children, the registered sinks
// and the queue, and the server without it still serves the four schemas'
// procedures as before.
#include "device_gateway/agent/agent_status_service.h"

#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include "agent_status.grpc.pb.h"
#include "device_gateway/sinks/tests/source_server_fixture.h"
#include "device_gateway/testing/handler_test_support.h"

namespace tessaro_sensor_agent {
namespace {

namespace status = tessaro_sensor_status;
namespace service = tessaro_sensor_grpc_service;

// Asks a running server for its status over the socket and compares the report with figures the
// test put in itself. SetUp gives the service the fixture's own counters, child set, sink client
// and queue, so what a test changes afterwards appears in the next report. SetUp installs the
// service before the tests call StartServer; they then change the shared state and call GetStatus
// last.
class AgentStatusServiceTest : public SourceServerTest {
 protected:
  void SetUp() override {
    SourceServerTest::SetUp();
    StatusSources sources;
    sources.counters = counters_;
    sources.child_device_set = &child_devices_;
    sources.sink_client = sink_client_;
    sources.queue = &queue_;
    // Taken from the monotonic clock, which setting the system time does not move.
    sources.started = GetCurrentTime(ClockId::kMonotonic);
    server_->set_status_service(std::make_shared<AgentStatusService>(std::move(sources)));
  }

  status::StatusReport GetStatus() {
    auto stub = status::AgentStatus::NewStub(
        grpc::CreateChannel(server_->address(), grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    // The call waits for the connection instead of failing at once when the server is not
    // reachable yet; the deadline above limits that wait to ten seconds.
    context.set_wait_for_ready(true);
    status::StatusReport report;
    // ASSERT_TRUE cannot be used in a function that returns a value, so after a failed call the
    // test goes on with the report as it stands.
    EXPECT_TRUE(stub->GetStatus(&context, status::StatusRequest(), &report).ok());
    return report;
  }

  std::shared_ptr<HealthCounters> counters_ = std::make_shared<HealthCounters>();
};

TEST_F(AgentStatusServiceTest, OneCallReturnsTheFiguresOfEveryPart) {
  StartServer();
  StartFanOut();
  EXPECT_TRUE(RegisterSink("app", {service::SENSOR_DATA_FEATURE_LOGGER_DATA}).ok());
  Count(counters_->link.crc_errors);
  // Counted twice so that this figure, 2, differs from the counters that stand at 1 and a mix-up
  // would show.
  Count(counters_->link.crc_errors);
  Count(counters_->handler.readings);
  child_devices_.Join(Joined(0x21, "SN000000000007", 7));
  // The index is the child number given to Join above; the report brings the serial number and
  // these counters together through it.
  ChildCounters& child = counters_->children[7];
  child.online.store(ChildCounters::kOnline);
  child.last_rssi.store(-61);
  Count(child.readings);
  {
    // The queue's mutex is held around PushBack because the started server shares the queue.
    PthreadMutexGuard guard(queue_.mutex());
    queue_.PushBack(std::make_shared<service::SensorDataMessage>());
  }

  const status::StatusReport report = GetStatus();
  EXPECT_EQ(report.link().crc_errors(), 2u);
  EXPECT_FALSE(report.link().has_seconds_since_last_line());  // no line yet
  // The test sets no timeout, so this is the value the counters start with.
  EXPECT_EQ(report.link().watchdog_timeout_seconds(), 3600.0);
  EXPECT_EQ(report.handler().readings(), 1u);
  ASSERT_EQ(report.children_size(), 1);
  EXPECT_EQ(report.children(0).child_number(), 7u);
  EXPECT_EQ(report.children(0).serial_number(), "SN000000000007");
  EXPECT_EQ(report.children(0).online_state(), status::ONLINE_STATE_ONLINE);
  EXPECT_EQ(report.children(0).last_rssi(), -61);
  // Values that were not recorded are left out of the report, so a reader can tell them from a
  // real zero.
  EXPECT_FALSE(report.children(0).has_last_battery_voltage());
  EXPECT_FALSE(report.children(0).has_seconds_since_last_heard());
  EXPECT_EQ(report.children(0).readings(), 1u);
  ASSERT_EQ(report.sinks_size(), 1);
  EXPECT_EQ(report.sinks(0).name(), "app");
  ASSERT_EQ(report.sinks(0).features_size(), 1);
  EXPECT_EQ(report.sinks(0).features(0), service::SENSOR_DATA_FEATURE_LOGGER_DATA);
  EXPECT_EQ(report.queue().capacity(), 100u);
  EXPECT_GT(report.unix_time_milliseconds(), 0);
}

TEST_F(AgentStatusServiceTest, TheStampsBecomeSecondsAgo) {
  StartServer();
  gateway_protocol::StampNow(counters_->link.last_line);
  // The stamp is made before child 3 joins; what matters is that both use the same number.
  gateway_protocol::StampNow(counters_->children[3].last_heard);
  child_devices_.Join(Joined(0x23, "SN000000000003", 3));
  const status::StatusReport report = GetStatus();
  ASSERT_TRUE(report.link().has_seconds_since_last_line());
  EXPECT_GE(report.link().seconds_since_last_line(), 0.0);
  // The upper bound leaves a slow machine ten seconds between the stamp and the call.
  EXPECT_LT(report.link().seconds_since_last_line(), 10.0);
  ASSERT_TRUE(report.children(0).has_last_heard_unix_time());
  // The report's own time is in milliseconds and the child's in seconds: 5000 ms is compared as
  // 5.0 s.
  EXPECT_NEAR(static_cast<double>(report.children(0).last_heard_unix_time()),
              static_cast<double>(report.unix_time_milliseconds()) / 1000.0, 10.0);
}

}  // namespace
}  // namespace tessaro_sensor_agent
