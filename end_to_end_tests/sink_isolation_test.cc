// Runs of the whole system where applications misbehave: at 65 readings a
// second, 200 sink registrations without a socket behind them (those past
// the agent's limit refused); at 26 readings a second, a second monitor
// stopped with SIGSTOP for 30 s. Neither costs the running monitor or the
// database service a reading, the agent's memory and log stay bounded, and
// the stopped monitor gets readings again once it continues. Each suite runs
// one system.
#include <dirent.h>
#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "end_to_end_tests/system_test_support.h"
#include "sensor_data_source.grpc.pb.h"

namespace tessaro_sensor_agent::end_to_end {
namespace {

namespace service = tessaro_sensor_grpc_service;

constexpr char kStoppedMonitorName[] = "e2e-stopped-monitor";

class MisbehavingSinkTest : public SharedSystemTest {
 protected:
  static std::unique_ptr<service::SensorDataSource::Stub> SourceStub() {
    return service::SensorDataSource::NewStub(grpc::CreateChannel(
        "unix:" + system().service_directory() + "/sensor-data-source/__SERVICE__",
        grpc::InsecureChannelCredentials()));
  }

  // The serial numbers of the child devices whose readings the monitor got.
  static std::vector<std::string> SerialNumbers() {
    std::set<std::string> serial_numbers;
    for (const Reading& reading : system().Arrived()) serial_numbers.insert(reading.serial_number);
    return {serial_numbers.begin(), serial_numbers.end()};
  }

  static service::ResultMessage Call(grpc::Status (service::SensorDataSource::Stub::*method)(
                                         grpc::ClientContext*, const service::ApplicationMessage&,
                                         service::ResultMessage*),
                                     const std::string& name) {
    static std::unique_ptr<service::SensorDataSource::Stub> stub = SourceStub();
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    service::ApplicationMessage request;
    request.set_name(name);
    service::ResultMessage reply;
    grpc::Status status = ((*stub).*method)(&context, request, &reply);
    if (!status.ok()) reply.set_reason("gRPC: " + status.error_message());
    return reply;
  }
};

// The resident memory of the agent in kB: the child of the namespace's
// process 1 that runs it; 0 when it cannot be read.
long AgentResidentKilobytes(pid_t init_pid) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  long resident = 0;
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end_of_name = text.rfind(") ");
    if (end_of_name == std::string::npos) continue;
    std::istringstream fields(text.substr(end_of_name + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != init_pid) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) resident = std::atol(line.c_str() + 6);
    }
  }
  closedir(proc);
  return resident;
}

size_t CountLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Lines of `log` after its first `skip` lines that hold one of `texts`.
size_t CountLinesWith(const std::string& log, size_t skip, const std::vector<std::string>& texts) {
  size_t count = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (skip > 0) {
      --skip;
    } else if (std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
                 return line.find(text) != std::string::npos;
               })) {
      ++count;
    }
  }
  return count;
}

// Lines of the agent's log that report a reading lost for `sink_name`, or
// lost by the queue (which every sink then misses).
size_t LossLinesFor(const std::string& log, const std::string& sink_name) {
  size_t count = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t lost = line.find("SENSOR DATA MESSAGE LOST");
    const bool named =
        lost != std::string::npos && lost >= 3 && line.compare(lost - 3, 3, "': ") == 0;
    if (lost != std::string::npos &&
        (!named || line.find("'" + sink_name + "': SENSOR") != std::string::npos)) {
      ++count;
    }
    if (line.find(": " + sink_name + ": notification ") != std::string::npos &&
        line.find("notification succeeded") == std::string::npos) {
      ++count;
    }
  }
  return count;
}

// 13 child devices, each reading every 180 s, at 900 times the real pace.
class SinkIsolationTest : public MisbehavingSinkTest {
 protected:
  static void SetUpTestSuite() { StartSystem({"--children=13", "--speed=900", "--event-rate=0"}); }
};

TEST_F(SinkIsolationTest, TwoHundredSinksWithoutASocketCostTheOthersNothing) {
  // The readings flow, and the monitor and the database service have settled.
  ASSERT_TRUE(WaitUntil([] { return system().Arrived().size() >= 200; }));
  const long memory_before = AgentResidentKilobytes(system().agent().init_pid());
  ASSERT_GT(memory_before, 0);
  const size_t log_before = CountLines(system().AgentLog());

  int accepted = 0;
  for (int i = 0; i < 200; ++i) {
    const service::ResultMessage reply =
        Call(&service::SensorDataSource::Stub::Register, "no-socket-" + std::to_string(i));
    if (reply.ok()) {
      ++accepted;
    } else {
      EXPECT_EQ("St12length_error: too many sensor data sinks: at most 64 can be registered",
                reply.reason());
    }
  }
  // Beside the monitor and the database service's "database-manager".
  EXPECT_EQ(62, accepted);
  const double registered_at = WallClockSeconds();

  // 15 s of readings with the sinks that fail every call.
  std::this_thread::sleep_for(std::chrono::seconds(15));
  const long memory_after = AgentResidentKilobytes(system().agent().init_pid());
  const DeliveryCheck check = system().WaitForDeliveries(
      {}, [&](const DeliveryCheck& so_far) { return so_far.pairs.size() > 1000; });
  ASSERT_EQ("", check.problem);
  ExpectStoredAsMonitored(system(), SerialNumbers());
  const std::string log = system().AgentLog();
  EXPECT_EQ(0u, LossLinesFor(log, GatewaySystem::kMonitorName));
  EXPECT_EQ(0u, LossLinesFor(log, "database-manager"));
#ifndef __SANITIZE_ADDRESS__
  // (AddressSanitizer keeps freed memory aside, so there the figure says
  // nothing about the agent.)
  EXPECT_LT(memory_after, memory_before + 5 * 1024) << memory_before << " kB before";
#endif
  // Two lines per registration, and a few per accepted sink for its
  // failures (when its state changes, then at most once a minute): not a
  // line per reading and sink.
  EXPECT_LT(CountLinesWith(log, log_before, {"no-socket-", "too many sensor data sinks"}),
            2 * 200 + 3 * 62u);
  std::cout << "agent memory " << memory_before << " kB -> " << memory_after << " kB, log +"
            << CountLines(log) - log_before << " lines; readings since the registrations: "
            << std::count_if(
                   check.pairs.begin(), check.pairs.end(),
                   [&](const DeliveryPair& pair) { return pair.sent.finished_at > registered_at; })
            << std::endl;

  // Unregistering takes about as long as each sink's call in flight.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 62; ++i) {
    EXPECT_TRUE(
        Call(&service::SensorDataSource::Stub::Unregister, "no-socket-" + std::to_string(i)).ok());
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(10));
  std::cout << "62 unregistrations took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms"
            << std::endl;
}

// The same 13 child devices at 360 times the real pace.
class StoppedMonitorTest : public MisbehavingSinkTest {
 protected:
  static void SetUpTestSuite() { StartSystem({"--children=13", "--speed=360", "--event-rate=0"}); }
};

// A monitor of its own beside the suite's: started, registered, then
// stopped with SIGSTOP for 30 s while the readings go on.
TEST_F(StoppedMonitorTest, AMonitorStoppedFor30SecondsCostsTheOthersNothing) {
  ProgramProcess stopped;
  const std::string output = system().Path("stopped-monitor.out");
  const std::string errors = system().Path("stopped-monitor.err");
  stopped.Start(BuiltProgramPath("sensorctl/tessaro-sensorctl"),
                {"--service-directory-path=" + system().service_directory(), "monitor", "--json",
                 std::string("--name=") + kStoppedMonitorName, "--retry-interval=1"},
                output, errors);
  ASSERT_TRUE(WaitUntil([&] {
    return ReadWholeFile(errors).find("registered with the agent") != std::string::npos ||
           !stopped.running();
  }));
  ASSERT_TRUE(WaitUntil([&] { return !ReadMonitorOutput(output).empty(); }));
  const size_t log_before = CountLines(system().AgentLog());

  stopped.Signal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(30));
  const size_t printed_while_stopped = ReadMonitorOutput(output).size();
  stopped.Signal(SIGCONT);
  const double continued_at = WallClockSeconds();

  // Every reading reached the running monitor and the database service.
  const DeliveryCheck check = system().WaitForDeliveries({});
  ASSERT_EQ("", check.problem);
  ExpectStoredAsMonitored(system(), SerialNumbers());
  const std::string log = system().AgentLog();
  EXPECT_EQ(0u, LossLinesFor(log, GatewaySystem::kMonitorName));
  EXPECT_EQ(0u, LossLinesFor(log, "database-manager"));
  // The stopped monitor's misses are logged with its name.
  EXPECT_THAT(log, ::testing::HasSubstr(std::string(kStoppedMonitorName) +
                                        ": notification exceeded the deadline"));
  EXPECT_THAT(log, ::testing::HasSubstr(std::string("'") + kStoppedMonitorName +
                                        "': SENSOR DATA MESSAGE LOST"));
  std::cout << "agent log +" << CountLines(log) - log_before << " lines in the stop" << std::endl;

  // Once it continues it prints readings sent after that again.
  std::set<long long> sent_later;
  const bool printed_again = WaitUntil([&] {
    for (const Reading& reading : system().Sent()) {
      if (reading.finished_at > continued_at + 1.0) sent_later.insert(reading.timestamp);
    }
    const std::vector<Reading> printed = ReadMonitorOutput(output);
    return !stopped.running() ||
           (printed.size() > printed_while_stopped &&
            std::any_of(printed.begin(), printed.end(), [&](const Reading& reading) {
              return sent_later.count(reading.timestamp);
            }));
  });
  EXPECT_TRUE(printed_again) << "the monitor printed nothing sent after it continued";
  EXPECT_TRUE(stopped.running()) << ReadWholeFile(errors);
  stopped.Stop(std::chrono::seconds(10));
}

}  // namespace
}  // namespace tessaro_sensor_agent::end_to_end
