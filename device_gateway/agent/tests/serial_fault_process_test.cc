// Serial faults under the built agent: the parent device going away in the
// middle of a line (its reads and writes fail), and a line that never ends.
// The agent recovers as its design says, without spinning, and what it
// took before the fault reaches the applications.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "device_gateway/agent/tests/agent_process_fixture.h"
#include "device_gateway/gateway_protocol/child_device_joined_payload.h"
#include "device_gateway/gateway_protocol/parent_device_payloads.h"
#include "device_gateway/gateway_protocol/sensor_data_payload.h"
#include "device_gateway/testing/handler_test_support.h"
#include "device_gateway/testing/sink_test_server.h"

namespace tessaro_sensor_agent {
namespace {

namespace service = tessaro_sensor_grpc_service;
using gateway_protocol::MessageType;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string TypeOf(const std::string& reply) { return reply.size() >= 8 ? reply.substr(6, 2) : ""; }

gateway_protocol::SensorDataPayload Reading(unsigned char node_id, int temperature_register) {
  gateway_protocol::SensorDataPayload payload;
  payload.node_id = node_id;
  payload.flags = 0x01 | 0x02;  // first and last part
  payload.unix_time = 1600000000;
  char value[8];
  std::snprintf(value, sizeof value, "%04X", temperature_register);
  payload.registers = {Register(0x0000, 0xFF, "C4"), Register(0x0005, 0x00, value)};
  return payload;
}

// CPU time (user and system, in clock ticks) that process `pid` has used;
// -1 when it is gone.
long CpuTicks(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t end_of_name = stat.rfind(')');
  if (end_of_name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end_of_name + 2));
  std::string field;
  // Fields 3 to 13, then utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) fields >> field;
  long user = 0;
  long system = 0;
  fields >> user >> system;
  return fields ? user + system : -1;
}

class SerialFaultProcessTest : public AgentProcessTest {
 protected:
  // The agent serving an application sink "app", with the parent device
  // introduced and child 1 joined.
  void StartServing() {
    database_->Start();
    ASSERT_TRUE(agent_->Start(Arguments()));
    ASSERT_TRUE(WaitForLog("sensor data source server start: ")) << Log();
    application_ = std::make_unique<SinkTestServer>(service_.Join("sensor-data-source"), "app");
    ASSERT_TRUE(application_->started());
    service::SensorDataSinkMessage registration;
    registration.set_name("app");
    service::ResultMessage result;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(SourceStub()->RegisterSink(&context, registration, &result).ok() && result.ok());
    gateway_protocol::ParentDeviceInfoPayload parent;
    parent.protocol_version = 2;
    parent.serial_number = "SN000000000042";
    ASSERT_EQ("00", TypeOf(player_.Exchange(1, MessageType::kParentDeviceInfo, parent)));
    gateway_protocol::ChildDeviceJoinedPayload child;
    child.node_id = 0x21;
    child.serial_number = "SN000000000001";
    child.child_number = 1;
    ASSERT_EQ("00", TypeOf(player_.Exchange(2, MessageType::kChildDeviceJoined, child)));
  }

  std::unique_ptr<SinkTestServer> application_;
};

// The device hangs up in the middle of a request line: the line is logged
// as lost, the gateway thread ends with the read's error and the agent
// with status 4, for its supervisor to start it again once the device is
// back. Readings answered before reach the application first, and the
// agent does not spin on the dead descriptor while it ends.
TEST_F(SerialFaultProcessTest, TheDeviceGoneMidLineEndsTheAgentWithStatusFourLosingNothing) {
  StartServing();
  if (HasFatalFailure()) return;
  for (unsigned char i = 0; i < 5; ++i) {
    ASSERT_EQ("00",
              TypeOf(player_.Exchange(3 + i, MessageType::kSensorData, Reading(0x21, 0x0C80 + i))));
  }
  ASSERT_TRUE(player_.SendBytes(":0800000"));
  const pid_t agent = agent_->agent_pid();
  ASSERT_GT(agent, 0);
  const long ticks_at_hang_up = CpuTicks(agent);
  const auto hang_up = std::chrono::steady_clock::now();
  player_.HangUp();
  // The agent's CPU time from the hang-up to its end, sampled until it is
  // gone; the time it took, on the same scale.
  long ticks = ticks_at_hang_up;
  const auto deadline = hang_up + std::chrono::seconds(40);
  while (agent_->running() && std::chrono::steady_clock::now() < deadline) {
    const long sampled = CpuTicks(agent);
    if (sampled >= 0) ticks = sampled;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double elapsed_ticks =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - hang_up).count() *
      sysconf(_SC_CLK_TCK);
  EXPECT_EQ(4, agent_->Wait());
  EXPECT_TRUE(application_->WaitForReceived(5, 5000)) << Log();
  EXPECT_EQ(5u, application_->received().size());
  EXPECT_THAT(Log(), HasSubstr("request-line lost("));
  EXPECT_EQ("", agent_->signals_to_init());
  // Spinning would take a whole core; ending takes a few ticks.
  std::printf("CPU from the hang-up to the end: %ld ticks in %.0f\n", ticks - ticks_at_hang_up,
              elapsed_ticks);
  EXPECT_LT(ticks - ticks_at_hang_up, 10 + elapsed_ticks / 4);
}

// A line without its end is given up at 8192 characters, which is a
// protocol error: the agent asks for the reboot (here its namespace's
// process 1 records the request) and keeps asking every 600 s, without
// spinning meanwhile; readings taken before reach the application.
TEST_F(SerialFaultProcessTest, ALineThatNeverEndsIsGivenUpAndLeadsToTheRebootRequest) {
  StartServing();
  if (HasFatalFailure()) return;
  ASSERT_EQ("00", TypeOf(player_.Exchange(3, MessageType::kSensorData, Reading(0x21, 0x0C80))));
  ASSERT_TRUE(player_.SendBytes(":" + std::string(9000, '7')));
  ASSERT_TRUE(WaitForLog("request-line and buffered data lost(")) << Log();
  ASSERT_TRUE(WaitForLog("gateway protocol error: 'line-end-character(\r) not found'")) << Log();
  ASSERT_TRUE(WaitForLog("try to request to reboot system")) << Log();
  EXPECT_TRUE(application_->WaitForReceived(1, 5000)) << Log();
  // The helper threads go on, each waking once a second: three of their
  // wake-ups measure the agent's CPU while it waits to ask again.
  const pid_t agent = agent_->agent_pid();
  ASSERT_GT(agent, 0);
  const long ticks_before = CpuTicks(agent);
  const auto start = std::chrono::steady_clock::now();
  const std::size_t wakeups = LogLines(": no request").size();
  const auto deadline = start + std::chrono::seconds(20);
  while (LogLines(": no request").size() < wakeups + 3 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const long ticks = CpuTicks(agent) - ticks_before;
  const double elapsed_ticks =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() *
      sysconf(_SC_CLK_TCK);
  std::printf("CPU while waiting to ask for the reboot again: %ld ticks in %.0f\n", ticks,
              elapsed_ticks);
  EXPECT_LT(ticks, 10 + elapsed_ticks / 4);
  EXPECT_THAT(agent_->signals_to_init(), HasSubstr("signal 15 from "));
  EXPECT_TRUE(agent_->running());
}

}  // namespace
}  // namespace tessaro_sensor_agent
