// The hour-long uplink outage, faster than real time: the built bridge and
// its own Mosquitto broker on a free loopback port; the broker is stopped,
// READINGS readings (default 234,000: an hour at 65 readings/s) are notified
// by one caller as the agent calls a sink (one call at a time), the broker
// starts again and, while a second caller keeps notifying at the line rate
// (65/s), everything drains to a libmosquitto subscriber. Prints readings
// lost, readings out of order, the time to drain, the bridge's peak RSS,
// bytes written per reading during the outage (to storage and by write(2))
// and CPU per reading while draining. With --memory the bridge runs as it
// did before its spool (--spool-size=0, its 10,000-message buffer). Every
// process it starts is stopped by its pid.
//
//   build/mqtt_bridge/outage_bench [READINGS] [--memory]
#include <grpcpp/grpcpp.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_bridge/bench/bench_processes.h"
#include "sensor_data_sink.grpc.pb.h"

namespace {

using namespace tessaro_sensor_agent::mqtt_bridge::bench;
namespace pb = tessaro_sensor_grpc_service;
using Clock = std::chrono::steady_clock;

constexpr int kChildren = 4;
constexpr int kLineRate = 65;  // readings per second of a busy gateway

// User and system CPU of `pid`, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::size_t at = text.rfind(')');
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = at + 2; i < text.size(); ++i) {
    if (text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // After the name: state is field 0, utime 11, stime 12.
  return (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
}

pb::SensorDataMessage Reading(int timestamp) {
  return BenchReading(timestamp % kChildren + 1, timestamp);
}

class Caller {
 public:
  explicit Caller(const std::string& socket)
      : stub_(pb::SensorDataSink::NewStub(
            grpc::CreateChannel("unix:" + socket, grpc::InsecureChannelCredentials()))) {}
  bool Notify(int timestamp) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    pb::ResultMessage reply;
    return stub_->Notify(&context, Reading(timestamp), &reply).ok() && reply.ok();
  }

 private:
  std::unique_ptr<pb::SensorDataSink::Stub> stub_;
};

// Counts what arrives: each timestamp once, and first arrivals that come
// after a later reading of the same child.
struct Subscriber {
  std::mutex mutex;
  std::vector<bool> seen;
  std::vector<long> newest = std::vector<long>(kChildren + 1, -1);
  std::atomic<long> distinct{0};
  std::atomic<long> repeats{0};
  std::atomic<long> out_of_order{0};
  Clock::time_point first_arrival;
  Clock::time_point last_arrival;  // of a backlog reading
  bool any = false;
  long live_from = 1L << 40;  // the line's readings are stamped from here on
  std::atomic<long> live_received{0};

  void Take(const std::string& payload) {
    const std::size_t at = payload.find("\"timestamp\":");
    if (at == std::string::npos) return;
    const long timestamp = std::stol(payload.substr(at + 12));
    const int child = static_cast<int>(timestamp % kChildren + 1);
    std::lock_guard<std::mutex> lock(mutex);
    if (timestamp >= live_from) {
      ++live_received;
    } else {
      if (!any) first_arrival = Clock::now();
      any = true;
      last_arrival = Clock::now();
    }
    if (timestamp >= static_cast<long>(seen.size())) seen.resize(timestamp * 2 + 1000);
    if (seen[timestamp]) {
      ++repeats;
      return;
    }
    seen[timestamp] = true;
    ++distinct;
    if (timestamp < newest[child]) ++out_of_order;
    newest[child] = std::max(newest[child], timestamp);
  }
};

// Which backlog readings never came, as ranges of their timestamps (the
// first 200 are those before the outage): tells a gap at the start of the
// drain from one in its middle.
void PrintLostRanges(Subscriber& subscriber, long backlog) {
  std::lock_guard<std::mutex> lock(subscriber.mutex);
  std::string ranges;
  int shown = 0;
  for (long t = 0; t < backlog && shown < 10; ++t) {
    if (t < static_cast<long>(subscriber.seen.size()) && subscriber.seen[t]) continue;
    long last = t;
    while (last + 1 < backlog &&
           !(last + 1 < static_cast<long>(subscriber.seen.size()) && subscriber.seen[last + 1])) {
      ++last;
    }
    ranges += " " + std::to_string(t) + (last > t ? "-" + std::to_string(last) : "");
    ++shown;
    t = last;
  }
  if (!ranges.empty()) std::printf("lost timestamps:%s\n", ranges.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int readings = 234000;
  bool memory = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--memory") == 0) {
      memory = true;
    } else {
      readings = std::atoi(argv[i]);
    }
  }
  const char* binary_dir = std::getenv("TESSARO_BINARY_DIR");
  const std::string bridge_program =
      binary_dir != nullptr ? std::string(binary_dir) + "/mqtt_bridge/tessaro-mqtt-bridge"
                            : TESSARO_MQTT_BRIDGE_PROGRAM;
  char directory_pattern[] = "/var/tmp/mqtt-outage-bench-XXXXXX";
  const std::string directory = mkdtemp(directory_pattern);
  const int port = FreePort();
  // Started as root, the broker would become the user "mosquitto", who may
  // not write its persistence file here.
  const struct passwd* user = getpwuid(geteuid());
  std::ofstream(directory + "/mosquitto.conf")
      << "user " << (user != nullptr ? user->pw_name : "root") << "\n"
      << "listener " << port << " 127.0.0.1\nallow_anonymous true\nlog_dest none\n"
      << "max_queued_messages 0\n"
      // The subscriber's session outlives the broker's restart: what the
      // bridge publishes before the subscriber is back is queued for it.
      << "persistence true\npersistence_location " << directory << "/\n";
  const std::vector<std::string> broker_command = {"/usr/sbin/mosquitto", "-c",
                                                   directory + "/mosquitto.conf"};
  pid_t broker = Spawn(broker_command);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  mosquitto_lib_init();
  Subscriber subscriber;
  // A persistent session (clean session off), as a real consumer of the
  // readings has: with a clean one, whatever the bridge publishes after
  // the broker's return and before the subscriber subscribed again would
  // reach no one, and the bench would count the bridge's readings lost.
  struct mosquitto* client = mosquitto_new("outage-subscriber", false, &subscriber);
  mosquitto_connect_callback_set(client, [](struct mosquitto* self, void*, int) {
    mosquitto_subscribe(self, nullptr, "bench/+/+/reading", 1);
  });
  mosquitto_message_callback_set(
      client, [](struct mosquitto*, void* self, const struct mosquitto_message* message) {
        static_cast<Subscriber*>(self)->Take(
            std::string(static_cast<const char*>(message->payload), message->payloadlen));
      });
  mosquitto_reconnect_delay_set(client, 1, 1, false);
  mosquitto_connect(client, "127.0.0.1", port, 60);
  mosquitto_loop_start(client);

  const std::string socket = directory + "/service/sensor-data-source/mqtt-bridge";
  std::vector<std::string> command = {bridge_program,
                                      "--no-daemon",
                                      "--service-directory-path=" + directory + "/service",
                                      "--platform-serial-number=NSXBENCH000001",
                                      "--broker-host=127.0.0.1",
                                      "--broker-port=" + std::to_string(port),
                                      "--topic-prefix=bench",
                                      "--qos=1",
                                      "--log-level=notice",
                                      "--log-file-path=" + directory + "/bridge.log",
                                      "--state-directory-path=" + directory + "/state"};
  if (memory) command.push_back("--spool-size=0");
  if (!memory && std::getenv("SPOOL_COMMIT_INTERVAL") != nullptr) {
    command.push_back(std::string("--spool-commit-interval=") +
                      std::getenv("SPOOL_COMMIT_INTERVAL"));
  }
  const pid_t bridge = Spawn(command);
  if (!WaitFor([&] { return access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(20))) {
    std::fprintf(stderr, "the bridge did not start\n");
    return 1;
  }
  Caller caller(socket);
  int next = 0;
  for (; next < 200; ++next) caller.Notify(next);  // connections warm, broker reached
  WaitFor([&] { return subscriber.distinct >= 200; }, std::chrono::seconds(20));

  // The outage: the broker goes, the readings of an hour come.
  StopProcess(broker);
  const long long written_before = ProcField(bridge, "io", "write_bytes:");
  const long long wchar_before = ProcField(bridge, "io", "wchar:");
  const auto outage_start = Clock::now();
  int failed = 0;
  for (int end = next + readings; next < end; ++next) failed += caller.Notify(next) ? 0 : 1;
  const double outage_seconds = std::chrono::duration<double>(Clock::now() - outage_start).count();
  const long long written = ProcField(bridge, "io", "write_bytes:") - written_before;
  const long long wchar = ProcField(bridge, "io", "wchar:") - wchar_before;
  struct stat spool {};
  stat((directory + "/state/mqtt-bridge.spool").c_str(), &spool);
  struct stat wal {};
  stat((directory + "/state/mqtt-bridge.spool-wal").c_str(), &wal);

  // The broker is back; the line keeps flowing at 65/s while the backlog drains.
  std::atomic<int> live_next{next + 1000000};
  const int live_first = live_next;
  {
    std::lock_guard<std::mutex> lock(subscriber.mutex);
    subscriber.any = false;
    subscriber.live_from = live_first;
  }
  broker = Spawn(broker_command);
  const double cpu_before = CpuSeconds(bridge);
  const auto back = Clock::now();
  std::atomic<bool> live{true};
  std::thread line([&] {
    Caller live_caller(socket);
    auto due = Clock::now();
    while (live) {
      live_caller.Notify(live_next++);
      due += std::chrono::microseconds(1000000 / kLineRate);
      std::this_thread::sleep_until(due);
    }
  });
  const long expected_backlog = 200 + readings;
  // Done when all came, or nothing came for 10 s after the first (what the
  // memory buffer dropped never comes).
  WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(subscriber.mutex);
        return subscriber.distinct - subscriber.live_received >= expected_backlog ||
               (subscriber.any &&
                Clock::now() - subscriber.last_arrival > std::chrono::seconds(10));
      },
      std::chrono::seconds(1800));
  const double cpu = CpuSeconds(bridge) - cpu_before;
  double drain_seconds = 0;
  double reconnect_seconds = 0;
  {
    std::lock_guard<std::mutex> lock(subscriber.mutex);
    drain_seconds =
        std::chrono::duration<double>(subscriber.last_arrival - subscriber.first_arrival).count();
    reconnect_seconds = std::chrono::duration<double>(subscriber.first_arrival - back).count();
  }
  live = false;
  line.join();
  const long live_sent = live_next - live_first;
  WaitFor([&] { return subscriber.live_received >= live_sent; },
          std::chrono::seconds(memory ? 5 : 60));
  const long drained = subscriber.distinct - subscriber.live_received - 200;
  const long long peak_kib = ProcField(bridge, "status", "VmHWM:");

  std::printf("outage bench (%s): %d readings notified in %.1f s (%.0f/s, %d calls failed)\n",
              memory ? "memory buffer of 10,000, no spool" : "spool", readings, outage_seconds,
              readings / outage_seconds, failed);
  std::printf("readings lost: %ld of %d (+ %ld live readings during the drain, %ld of them lost)\n",
              expected_backlog - (subscriber.distinct - subscriber.live_received), readings,
              live_sent, live_sent - subscriber.live_received);
  PrintLostRanges(subscriber, static_cast<long>(expected_backlog));
  std::printf("out of order: %ld, published again: %ld\n", subscriber.out_of_order.load(),
              subscriber.repeats.load());
  std::printf(
      "drain: %.1f s from the first to the last backlog reading at the subscriber (%.0f/s); the "
      "first came %.1f s after the broker's return (the bridge's reconnection backoff)\n",
      drain_seconds, drained / std::max(drain_seconds, 0.001), reconnect_seconds);
  std::printf("peak RSS of the bridge: %lld KiB\n", peak_kib);
  std::printf(
      "written during the outage: %.0f bytes/reading to storage (write_bytes), %.0f "
      "bytes/reading by write(2); spool file %lld KiB + WAL %lld KiB\n",
      static_cast<double>(written) / readings, static_cast<double>(wchar) / readings,
      static_cast<long long>(spool.st_size / 1024), static_cast<long long>(wal.st_size / 1024));
  std::printf("CPU while draining: %.1f us per reading (%.2f s for %ld)\n",
              drained > 0 ? cpu * 1e6 / drained : 0.0, cpu, drained);

  mosquitto_disconnect(client);
  mosquitto_loop_stop(client, true);
  mosquitto_destroy(client);
  StopProcess(bridge);
  StopProcess(broker);
  std::printf("files in %s\n", directory.c_str());
  return 0;
}
