// The built agent as a process at a gateway's scale: its resident memory
// idle (serving, 64 child devices joined) and after 1,000 readings that it
// converts and hands to one application, and its CPU time per reading. It
// runs the agent as the tests do (in its own PID namespace, on a
// pseudo-terminal, beside a fake database service), so TESSARO_BINARY_DIR
// names the build and TESSARO_PROGRAM_RUNNER / TESSARO_AGENT_RUNNER an
// emulator (qemu-arm for the ARMv7 figures) or a profiler (valgrind's
// callgrind for the instructions: scripts/armv7-figures.sh).
//
//   agent_process_bench [--readings=N] [--children=N]
//
// Under qemu-arm the process holds the emulator's own memory too; the
// figure "guest" counts only the mappings below 4 GiB, where qemu-arm puts
// the ARMv7 program's own memory.
#include <grpcpp/create_channel.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "device_gateway/gateway_protocol/sensor_data_payload.h"
#include "device_gateway/gateway_protocol/tests/protocol_lines.h"
#include "device_gateway/gateway_protocol/tests/pseudo_terminal.h"
#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/testing/fake_database_service.h"
#include "device_gateway/testing/handler_test_support.h"
#include "device_gateway/testing/namespaced_agent.h"
#include "device_gateway/testing/sink_test_server.h"
#include "sensor_data_source.grpc.pb.h"

namespace tessaro_sensor_agent {
namespace {

namespace gp = gateway_protocol;
namespace service = tessaro_sensor_grpc_service;
using Clock = std::chrono::steady_clock;

// Deadlines are wide: under an emulator or valgrind the agent is slow.
constexpr long kDeadlineMilliseconds = 120000;

struct Memory {
  long total_kib = 0;  // VmRSS
  long guest_kib = 0;  // Rss of the mappings below 4 GiB
};

Memory MemoryOf(pid_t pid) {
  Memory memory;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  unsigned long long start = 0;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind("Rss:", 0) == 0) {
      const long kib = std::atol(line.c_str() + 4);
      memory.total_kib += kib;
      if (start < (1ULL << 32)) memory.guest_kib += kib;
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
               line.find('-') != std::string::npos) {
      start = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
    }
  }
  return memory;
}

// User and system CPU seconds of `pid`.
double CpuSecondsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(") ") + 2));
  std::string field;
  for (int i = 0; i < 11; ++i) fields >> field;  // state ... cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A reading of an Si7021 with the rssi and battery voltage, the most common
// kind on a gateway; the temperature varies with `n`.
gp::SensorDataPayload Reading(unsigned char node_id, int n) {
  char temperature[5];
  std::snprintf(temperature, sizeof temperature, "%02X66", 0x60 + n % 16);
  return SensorDataPart(node_id, 0x01 | 0x02, 1600000000 + n,
                        {RssiRegister("C4"), BatteryRegister("2C01"),
                         Register(0x0003, 0x00, std::string(temperature) + "7C66")});
}

// Plays the parent device at the pace of the agent's replies: each request
// waits for its reply up to the reply's carriage return (the tests' player
// also waits for the line to fall quiet, which would set the pace here).
class Parent {
 public:
  Parent() { terminal_.MakeRaw(); }
  const std::string& device_path() const { return terminal_.slave_path(); }

  template <typename Payload>
  bool Exchange(gp::MessageType type, const Payload& payload) {
    terminal_.Send(":" + gp::RequestLine(++sequence_, type, gp::PayloadText(payload)) + "\r");
    const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMilliseconds);
    for (;;) {
      const size_t reply_end = received_.find('\r');
      if (reply_end != std::string::npos) {
        received_.erase(0, reply_end + 1);
        return true;
      }
      if (Clock::now() >= end) return false;
      pollfd ready{terminal_.master(), POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char chunk[512];
      const ssize_t count = read(terminal_.master(), chunk, sizeof chunk);
      if (count <= 0) return false;
      received_.append(chunk, static_cast<size_t>(count));
    }
  }

 private:
  gp::PseudoTerminal terminal_;
  unsigned char sequence_ = 0;
  std::string received_;  // bytes after the last reply taken
};

long Option(int argc, char** argv, const std::string& name, long fallback) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind(name + "=", 0) == 0) return std::atol(argument.c_str() + name.size() + 1);
  }
  return fallback;
}

bool WaitFor(const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::milliseconds(kDeadlineMilliseconds);
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int Fail(const std::string& why, NamespacedAgent& agent) {
  std::fprintf(stderr, "agent_process_bench: %s\n%s", why.c_str(), agent.standard_error().c_str());
  return 1;
}

int Run(int argc, char** argv) {
  const long readings = Option(argc, argv, "--readings", 1000);
  const long children = Option(argc, argv, "--children", 64);
  TemporaryDirectory service_directory;
  TemporaryDirectory work;
  Parent player;
  FakeDatabaseService database(service_directory.path());
  database.config_all_reply.set_ok(true);
  database.correction_all_reply.set_ok(true);
  database.Start();
  NamespacedAgent agent(work.path());
  const std::string socket = service_directory.Join("sensor-data-source/__SERVICE__");
  if (!agent.Start({"--no-daemon", "--use-dummy-device",
                    "--device-file-path=" + player.device_path(),
                    "--service-directory-path=" + service_directory.path(), "--log-level=error",
                    "--max-number-of-child-devices=255"})) {
    return Fail("the agent's PID namespace did not start", agent);
  }
  if (!WaitFor([&] { return access(socket.c_str(), F_OK) == 0 || !agent.running(); }) ||
      !agent.running()) {
    return Fail("the agent did not start serving", agent);
  }

  std::fprintf(stderr, "agent_process_bench: the agent serves\n");
  // One application takes every reading, as the database service does.
  SinkTestServer application(service_directory.Join("sensor-data-source"), "bench");
  auto source = service::SensorDataSource::NewStub(
      grpc::CreateChannel("unix:" + socket, grpc::InsecureChannelCredentials()));
  service::SensorDataSinkMessage registration;
  registration.set_name("bench");
  service::ResultMessage result;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  if (!source->RegisterSink(&context, registration, &result).ok() || !result.ok()) {
    return Fail("the application could not register", agent);
  }

  std::fprintf(stderr, "agent_process_bench: the application registered\n");
  if (!player.Exchange(gp::MessageType::kParentDeviceInfo, ParentInfo("SN000000000042"))) {
    return Fail("no reply to the parent device's introduction", agent);
  }
  for (long child = 1; child <= children; ++child) {
    char serial_number[32];
    std::snprintf(serial_number, sizeof serial_number, "SN%012ld", child);
    const auto node_id = static_cast<unsigned char>(child + 100);
    if (!player.Exchange(gp::MessageType::kChildDeviceJoined,
                         Joined(node_id, serial_number, static_cast<unsigned char>(child)))) {
      return Fail("no reply to a join", agent);
    }
  }
  std::fprintf(stderr, "agent_process_bench: %ld children joined\n", children);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the database writes settle
  const pid_t pid = agent.agent_pid();
  const Memory idle = MemoryOf(pid);
  // What the agent spends while idle (gRPC's and its own timers) is left
  // out of the figure per reading.
  const double idle_cpu_start = CpuSecondsOf(pid);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double idle_cpu_per_second = (CpuSecondsOf(pid) - idle_cpu_start) / 5;
  const double cpu_before = CpuSecondsOf(pid);

  const auto start = Clock::now();
  for (long n = 0; n < readings; ++n) {
    const auto node_id = static_cast<unsigned char>(n % children + 1 + 100);
    if (!player.Exchange(gp::MessageType::kSensorData, Reading(node_id, static_cast<int>(n)))) {
      return Fail("no reply to a reading", agent);
    }
  }
  std::fprintf(stderr, "agent_process_bench: %ld readings answered\n", readings);
  // A reading that the fan-out gave up on (a notification late on a busy
  // machine) does not come: wait until all came or none came for 10 s.
  size_t delivered = 0;
  while (!application.WaitForReceived(static_cast<size_t>(readings), 10000)) {
    if (application.received().size() == delivered) break;
    delivered = application.received().size();
  }
  delivered = application.received().size();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSecondsOf(pid) - cpu_before - idle_cpu_per_second * seconds;
  const Memory after = MemoryOf(pid);

  agent.Signal(SIGTERM);
  const int status = agent.Wait(kDeadlineMilliseconds);
  std::printf("children joined:              %ld\n", children);
  std::printf("readings sent, one at a time:  %ld in %.2f s; delivered to the application: %zu\n",
              readings, seconds, delivered);
  std::printf("agent RSS idle:               %ld KiB (guest part %ld KiB)\n", idle.total_kib,
              idle.guest_kib);
  std::printf("agent RSS after the readings: %ld KiB (guest part %ld KiB)\n", after.total_kib,
              after.guest_kib);
  if (readings > 0) {
    std::printf("agent CPU per reading:        %.1f us (idle: %.1f ms per s)\n",
                cpu * 1e6 / static_cast<double>(readings), idle_cpu_per_second * 1e3);
  }
  std::printf("agent exit status:            %d\n", status);
  return status == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tessaro_sensor_agent

int main(int argc, char** argv) { return tessaro_sensor_agent::Run(argc, argv); }
