// The built agent as a process: start-up against the database service, an
// application fed with converted readings from the parent device, and the
// stop by signals, in its own PID namespace.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device_gateway/agent/tests/agent_process_fixture.h"
#include "device_gateway/gateway_protocol/child_device_joined_payload.h"
#include "device_gateway/gateway_protocol/parent_device_payloads.h"
#include "device_gateway/gateway_protocol/sensor_data_payload.h"
#include "device_gateway/platform/tests/stop_and_continue.h"
#include "device_gateway/process/worker_stack.h"
#include "device_gateway/testing/handler_test_support.h"
#include "device_gateway/testing/sink_test_server.h"

namespace tessaro_sensor_agent {
namespace {

namespace service = tessaro_sensor_grpc_service;
using gateway_protocol::MessageType;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// One complete reading of a child device with every kind of chip.
gateway_protocol::SensorDataPayload SevenRegisterReading(unsigned char node_id) {
  gateway_protocol::SensorDataPayload payload;
  payload.node_id = node_id;
  payload.flags = 0x01 | 0x02;  // first and last part
  payload.unix_time = 1600000000;
  payload.registers = {
      Register(0x0000, 0xFF, "C4"),                // RSSI -60
      Register(0x0000, 0x02, "00002C01"),          // battery 3.00 V
      Register(0x0001, 0x00, "000000FF0001FF00"),  // acceleration
      Register(0x0002, 0x00, "0000"),              // illuminance 0 lx
      Register(0x0003, 0x00, "7C667C66"),          // 23.495 degrees, 44.041 %
      Register(0x0004, 0x00, "00"),                // magnetic field detected
      Register(0x0005, 0x00, "800C"),              // 25 degrees
  };
  return payload;
}

std::vector<double> Temperatures(const service::SensorDataMessage& message) {
  std::vector<double> values;
  for (const service::SensorData& data : message.data()) {
    if (data.sensor().device_class() == service::SENSOR_DEVICE_CLASS_TEMPERATURE) {
      values.push_back(data.double_value());
    }
  }
  return values;
}

// The reply's message type (the last header field).
std::string TypeOf(const std::string& reply) { return reply.size() >= 8 ? reply.substr(6, 2) : ""; }

// An application registers its sink `name` through the agent's socket;
// true when the call went through and the agent took it.
bool RegisterSink(tessaro_sensor_grpc_service::SensorDataSource::Stub& source,
                  const std::string& name, int seconds = 5) {
  service::SensorDataSinkMessage registration;
  registration.set_name(name);
  service::ResultMessage result;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(seconds));
  return source.RegisterSink(&context, registration, &result).ok() && result.ok();
}

// The parent device introduces itself (protocol version 2); the type of
// the agent's reply.
std::string IntroduceParent(ParentDevicePlayer& player, unsigned char sequence_number) {
  gateway_protocol::ParentDeviceInfoPayload parent;
  parent.protocol_version = 2;
  parent.serial_number = "SN000000000042";
  return TypeOf(player.Exchange(sequence_number, MessageType::kParentDeviceInfo, parent));
}

// Child 1 (SN000000000001) joins as node 0x21; the type of the reply.
std::string JoinChildOne(ParentDevicePlayer& player, unsigned char sequence_number) {
  gateway_protocol::ChildDeviceJoinedPayload child;
  child.node_id = 0x21;
  child.serial_number = "SN000000000001";
  child.child_number = 1;
  return TypeOf(player.Exchange(sequence_number, MessageType::kChildDeviceJoined, child));
}

TEST_F(AgentProcessTest, ServesTheParentDeviceAndApplicationsUntilStopped) {
  ASSERT_TRUE(agent_->Start(Arguments()));
  // Start-up waits for the database service's socket.
  ASSERT_TRUE(WaitForLog("thread-0: Wait database_manager: 1")) << Log();
  database_->Start();
  ASSERT_TRUE(WaitForLog("sensor data source server start: ")) << Log();
  EXPECT_TRUE(database_->WaitForWrites(1, 5000));
  EXPECT_THAT(database_->writes(),
              Contains("SetPlatformDevice platform_device { serial_number: \"NSX-PROCESS-1\" }"));
  EXPECT_EQ(1u, database_->config_all_reads());
  EXPECT_EQ(1u, database_->correction_all_reads());

  // An application registers through the agent's socket.
  SinkTestServer application(service_.Join("sensor-data-source"), "app");
  ASSERT_TRUE(application.started());
  ASSERT_TRUE(RegisterSink(*SourceStub(), "app"));

  // The parent device introduces itself, a child joins and reports.
  EXPECT_EQ("00", IntroduceParent(player_, 1));
  EXPECT_EQ("00", JoinChildOne(player_, 2));
  EXPECT_EQ("00",
            TypeOf(player_.Exchange(3, MessageType::kSensorData, SevenRegisterReading(0x21))));

  ASSERT_TRUE(application.WaitForReceived(1, 5000)) << Log();
  const service::SensorDataMessage reading = application.received().front();
  EXPECT_EQ("SN000000000001", reading.serial_number());
  EXPECT_EQ(1, reading.child_number());
  EXPECT_EQ(1600000000, reading.timestamp());
  EXPECT_EQ(-60, reading.rssi());
  EXPECT_DOUBLE_EQ(3.0, reading.battery_voltage());
  EXPECT_THAT(Temperatures(reading),
              UnorderedElementsAre(testing::DoubleEq(23.495), testing::DoubleEq(25.0)));

  // A keyboard stop is only logged.
  agent_->Signal(SIGTSTP);
  ASSERT_TRUE(WaitForLog("thread-0: Received Keyboard stop signal"));
  EXPECT_TRUE(agent_->running());

  agent_->Signal(SIGTERM);
  EXPECT_EQ(0, agent_->Wait());
  EXPECT_THAT(LogLines("' stopped"),
              UnorderedElementsAre("thread-0: 'thread-3' stopped", "thread-0: 'thread-2' stopped",
                                   "thread-0: 'thread-1' stopped", "thread-0: 'thread-4' stopped"));
  EXPECT_THAT(LogLines("End: signal number: "), ElementsAre("thread-0: End: signal number: 15"));
  EXPECT_THAT(LogLines("grace period"), IsEmpty());
  EXPECT_EQ("", agent_->signals_to_init());  // no reboot request
}

// Ctrl-Z and `fg` (SIGSTOP, SIGCONT), a debugger or a frozen cgroup end the
// supervisor's signal waits with EINTR: that is no stop, neither during the
// wait for the database service nor while the workers run.
TEST_F(AgentProcessTest, AStopAndContinueIsNoStopSignal) {
  const std::string pid_file = work_.Join("agent.pid");
  ASSERT_TRUE(agent_->Start(Arguments({"--pid-file-path=" + pid_file})));
  ASSERT_TRUE(WaitForLog("thread-0: Wait database_manager: 1")) << Log();
  ASSERT_TRUE(StopAndContinue(agent_->agent_pid()));
  database_->Start();
  ASSERT_TRUE(WaitForLog("sensor data source server start: ")) << Log();
  EXPECT_EQ("2\n", ReadFile(pid_file));  // the agent's pid in its namespace

  SinkTestServer application(service_.Join("sensor-data-source"), "app");
  ASSERT_TRUE(application.started());
  ASSERT_TRUE(RegisterSink(*SourceStub(), "app"));
  EXPECT_EQ("00", IntroduceParent(player_, 1));
  EXPECT_EQ("00", JoinChildOne(player_, 2));
  for (unsigned char reading = 1; reading <= 2; ++reading) {
    ASSERT_TRUE(StopAndContinue(agent_->agent_pid()));
    EXPECT_EQ("00", TypeOf(player_.Exchange(2 + reading, MessageType::kSensorData,
                                            SevenRegisterReading(0x21))));
    ASSERT_TRUE(application.WaitForReceived(reading, 5000)) << Log();
  }
  EXPECT_TRUE(agent_->running());

  agent_->Signal(SIGTERM);
  EXPECT_EQ(0, agent_->Wait());
  EXPECT_EQ(4u, LogLines("' stopped").size()) << Log();
  EXPECT_THAT(LogLines("End: signal number: "), ElementsAre("thread-0: End: signal number: 15"));
  EXPECT_THAT(LogLines("delete pid file"), ElementsAre("delete pid file"));
  struct stat status;
  EXPECT_NE(0, stat(pid_file.c_str(), &status)) << "the pid file is left behind";
  EXPECT_EQ("", agent_->signals_to_init());
}

TEST_F(AgentProcessTest, StopDuringTheDatabaseWaitStartsNoWorker) {
  std::vector<std::string> arguments = Arguments();
  arguments.erase(arguments.begin() + 4);  // no log file: standard error
  ASSERT_TRUE(agent_->Start(arguments));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (agent_->standard_error().find("Wait database_manager: 1") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  agent_->Signal(SIGTERM);
  EXPECT_EQ(0, agent_->Wait());
  const std::string log = agent_->standard_error();
  EXPECT_THAT(log, HasSubstr("DEBUG: tessaro-sensor-agent[2]: thread-0: Wait database_manager: 1"));
  EXPECT_THAT(log, HasSubstr("thread-0: End: signal number: 15"));
  EXPECT_THAT(log, Not(HasSubstr("thread-1")));
  EXPECT_THAT(log, Not(HasSubstr("stopped")));
}

TEST_F(AgentProcessTest, AFailingWorkerEndsTheAgentWithStatusFour) {
  database_->Start();
  // A serial port that is no terminal: the gateway thread fails.
  const std::string not_a_terminal = work_.Join("not-a-terminal");
  std::ofstream(not_a_terminal) << "";
  std::vector<std::string> arguments =
      Arguments({"--device-file-path=" + not_a_terminal, "--omit-device-power-on-sequence"});
  arguments.erase(arguments.begin() + 1);  // not the dummy device
  ASSERT_TRUE(agent_->Start(arguments));
  EXPECT_EQ(4, agent_->Wait());
  EXPECT_THAT(LogLines("is terminated by unexpected error"),
              ElementsAre("thread-0: 'thread-2' is terminated by unexpected error"));
  EXPECT_EQ(4u, LogLines("' stopped").size());
  EXPECT_THAT(Log(), HasSubstr("St13runtime_error: 'execution failed'"));
  EXPECT_EQ("", agent_->signals_to_init());
}

// A parent device whose every line arrives damaged (a wrong line speed,
// foreign firmware) is not waited for forever: after 16 damaged first lines
// the gateway thread ends, and the agent with status 4, for its supervisor
// to start it again.
TEST_F(AgentProcessTest, AFirstLineDamagedEveryTimeEndsTheAgentWithStatusFour) {
  database_->Start();
  ASSERT_TRUE(agent_->Start(Arguments()));
  ASSERT_TRUE(WaitForLog("sensor data source server start: ")) << Log();
  for (int line = 0; line < 16; ++line) ASSERT_TRUE(player_.SendBytes(":0100000812345678\r"));
  EXPECT_EQ(4, agent_->Wait());
  EXPECT_THAT(
      LogLines("no sound first line"),
      ElementsAre(HasSubstr("no sound first line from the parent device: 16 damaged lines")));
  EXPECT_THAT(LogLines("is terminated by unexpected error"),
              ElementsAre("thread-0: 'thread-2' is terminated by unexpected error"));
  EXPECT_EQ("", agent_->signals_to_init());
}

// A worker stuck where its stop cannot reach it (here the gateway thread,
// in a write to a log pipe whose reader stalled) is left behind after the
// 30 s grace period. The process then ends around it with the status of the
// stop and without its pid file; nothing of what the worker still uses is
// torn down, and nothing waits for the log: at the level of a gateway, and
// at info level, where the agent thread logs each worker's stop and the
// grace period's end.
class AgentLeftBehindTest : public AgentProcessTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(AgentLeftBehindTest, AWorkerLeftBehindEndsTheProcessWithItsStatus) {
  database_->Start();
  const std::string pipe_path = work_.Join("log-pipe");
  ASSERT_EQ(0, mkfifo(pipe_path.c_str(), 0600));
  const int reader = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, reader);
  ASSERT_LE(0, fcntl(reader, F_SETPIPE_SZ, 4096));
  const std::string pid_file = work_.Join("agent.pid");
  ASSERT_TRUE(
      agent_->Start(Arguments({"--pid-file-path=" + pid_file, "--log-file-path=" + pipe_path,
                               std::string("--log-level=") + GetParam()})));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  struct stat status;
  while (stat(service_.Join("sensor-data-source/__SERVICE__").c_str(), &status) != 0 &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ("00", IntroduceParent(player_, 1));
  // Requests cut short: each costs an error line, until the pipe is full
  // and the gateway thread waits in write(2), answering nothing.
  bool stuck = false;
  for (int round = 0; round < 10 && !stuck; ++round) {
    for (unsigned char sequence = 2; sequence < 32; ++sequence) {
      ASSERT_TRUE(player_.Send(sequence, MessageType::kChildDeviceJoined, "00"));
    }
    stuck = player_.Exchange(32, MessageType::kInterrupt, "", 1000).empty();
  }
  ASSERT_TRUE(stuck);

  agent_->Signal(SIGTERM);
  EXPECT_EQ(0, agent_->Wait(45000));
  EXPECT_NE(0, stat(pid_file.c_str(), &status)) << "the pid file is left behind";
  EXPECT_EQ("", agent_->signals_to_init());
  close(reader);
}

INSTANTIATE_TEST_SUITE_P(AgentProcessTest, AgentLeftBehindTest, ::testing::Values("notice", "info"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param);
                         });

// Every worker under its heaviest path (a large notification to a sink, the
// database writes, the conversion of 7-register readings with verbose
// logging) keeps at least half of its stack unused. The measured figures
// are printed.
TEST_F(AgentProcessTest, WorkerStacksKeepHalfTheirSizeUnused) {
  ASSERT_EQ(0, setenv(WorkerStackProbe::kEnvironmentVariable, "1", 1));
  database_->Start();
  const bool started = agent_->Start(Arguments({"--verbose"}));
  unsetenv(WorkerStackProbe::kEnvironmentVariable);
  ASSERT_TRUE(started);
  ASSERT_TRUE(WaitForLog("sensor data source server start: ", 30000)) << Log();
  SinkTestServer application(service_.Join("sensor-data-source"), "app");
  ASSERT_TRUE(RegisterSink(*SourceStub(), "app", 10));

  EXPECT_EQ("00", IntroduceParent(player_, 1));
  EXPECT_EQ("11", TypeOf(player_.Exchange(2, MessageType::kTimeInfoRequest)));
  EXPECT_EQ("00", JoinChildOne(player_, 3));
  // One reading of three parts with seven registers each.
  for (unsigned char part = 0; part < 3; ++part) {
    gateway_protocol::SensorDataPayload payload = SevenRegisterReading(0x21);
    payload.flags = part == 0 ? 0x01 : part == 2 ? 0x02 : 0x00;
    EXPECT_EQ("00", TypeOf(player_.Exchange(4 + part, MessageType::kSensorData, payload)));
  }
  ASSERT_TRUE(application.WaitForReceived(1, 10000)) << Log();
  EXPECT_EQ(3 * 8, application.received().front().data_size());
  EXPECT_TRUE(database_->WaitForWrites(3, 10000));

  agent_->Signal(SIGTERM);
  EXPECT_EQ(0, agent_->Wait(30000));
  const std::vector<std::string> lines = LogLines("' stack: ");
  EXPECT_EQ(4u, lines.size());
  for (const std::string& line : lines) {
    size_t used = 0, size = 0;
    const char* numbers = std::strstr(line.c_str(), "stack: ");
    ASSERT_EQ(2, std::sscanf(numbers, "stack: %zu of %zu", &used, &size)) << line;
    EXPECT_EQ(WorkerStackSize(), size) << line;
    EXPECT_LE(used * 2, size) << line;
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
