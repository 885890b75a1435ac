// Figures of tessaro-mqtt-bridge on this machine: how many readings per
// second go from Notify to a subscriber at QoS 1 over loopback, and the
// bridge's resident memory with an empty and with a full buffer. It starts
// its own Mosquitto broker on a free loopback port and the built bridge (at
// the log level of a gateway), calls Notify from a few threads as the agent
// would, and counts at a libmosquitto subscriber. Every process it starts is
// stopped by its pid.
//
//   build/mqtt_bridge/publish_rate_bench [MESSAGES]   (default 50000)
#include <grpcpp/grpcpp.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mqtt_bridge/bench/bench_processes.h"
#include "sensor_data_sink.grpc.pb.h"

namespace {

using namespace tessaro_sensor_agent::mqtt_bridge::bench;
namespace pb = tessaro_sensor_grpc_service;
using Clock = std::chrono::steady_clock;

// The agent calls Notify for every reading; several callers keep the bridge busy.
constexpr int kNotifyThreads = 8;
constexpr int kBufferSize = 10000;

long ResidentKib(pid_t pid) { return static_cast<long>(ProcField(pid, "status", "VmRSS:")); }

pb::SensorDataMessage Reading(int child, int timestamp) { return BenchReading(child, timestamp); }

// Calls Notify `count` times, spread over kNotifyThreads threads (one child
// device each); false when a call failed.
bool NotifyAll(const std::string& socket, int count) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kNotifyThreads; ++t) {
    threads.emplace_back([&, t] {
      auto stub = pb::SensorDataSink::NewStub(
          grpc::CreateChannel("unix:" + socket, grpc::InsecureChannelCredentials()));
      for (int i = t; i < count; i += kNotifyThreads) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
        pb::ResultMessage reply;
        if (!stub->Notify(&context, Reading(t + 1, i), &reply).ok()) ok = false;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return ok;
}

struct Subscriber {
  std::atomic<long> received{0};
  struct mosquitto* client = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 50000;
  const char* binary_dir = std::getenv("TESSARO_BINARY_DIR");
  const std::string bridge_program =
      binary_dir != nullptr ? std::string(binary_dir) + "/mqtt_bridge/tessaro-mqtt-bridge"
                            : TESSARO_MQTT_BRIDGE_PROGRAM;
  char directory_pattern[] = "/tmp/mqtt-bench-XXXXXX";
  const std::string directory = mkdtemp(directory_pattern);
  const int port = FreePort();
  std::ofstream(directory + "/mosquitto.conf")
      << "listener " << port << " 127.0.0.1\nallow_anonymous true\nlog_dest none\n";
  pid_t broker = Spawn({"/usr/sbin/mosquitto", "-c", directory + "/mosquitto.conf"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  mosquitto_lib_init();
  Subscriber subscriber;
  subscriber.client = mosquitto_new("bench-subscriber", true, &subscriber);
  mosquitto_message_callback_set(
      subscriber.client, [](struct mosquitto*, void* self, const struct mosquitto_message*) {
        ++static_cast<Subscriber*>(self)->received;
      });
  mosquitto_connect(subscriber.client, "127.0.0.1", port, 60);
  mosquitto_subscribe(subscriber.client, nullptr, "bench/+/+/reading", 1);
  mosquitto_loop_start(subscriber.client);

  const std::string socket = directory + "/service/sensor-data-source/mqtt-bridge";
  const pid_t bridge =
      Spawn({bridge_program, "--no-daemon", "--service-directory-path=" + directory + "/service",
             "--platform-serial-number=NSXBENCH000001", "--broker-host=127.0.0.1",
             "--broker-port=" + std::to_string(port), "--topic-prefix=bench", "--qos=1",
             "--buffer-size=" + std::to_string(kBufferSize), "--spool-size=0", "--log-level=error",
             "--log-file-path=" + directory + "/bridge.log"});
  if (!WaitFor([&] { return access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(20))) {
    std::fprintf(stderr, "the bridge did not start\n");
    return 1;
  }
  NotifyAll(socket, 200);  // connections warm, broker reached
  WaitFor([&] { return subscriber.received >= 200; }, std::chrono::seconds(20));
  const long idle_kib = ResidentKib(bridge);

  subscriber.received = 0;
  const auto start = Clock::now();
  const bool notified = NotifyAll(socket, messages);
  WaitFor([&] { return subscriber.received >= messages; }, std::chrono::seconds(120));
  const auto end = Clock::now();
  const double seconds = std::chrono::duration<double>(end - start).count();
  std::printf("Notify -> subscriber at QoS 1 over loopback: %d messages in %.2f s: %.0f msg/s%s\n",
              messages, seconds, subscriber.received / seconds,
              notified && subscriber.received >= messages ? "" : " (MESSAGES MISSING)");
  // The same calls with the broker's side out of the way: what the callers
  // alone can make of the machine.
  StopProcess(broker);
  const auto calls_start = Clock::now();
  NotifyAll(socket, kBufferSize);
  std::printf("Notify calls alone (%d callers, broker away, into the buffer): %.0f calls/s\n",
              kNotifyThreads,
              kBufferSize / std::chrono::duration<double>(Clock::now() - calls_start).count());

  // The buffer is full now and stays full.
  const long full_kib = ResidentKib(bridge);
  NotifyAll(socket, kBufferSize);
  const long still_full_kib = ResidentKib(bridge);
  std::printf(
      "bridge RSS: %ld KiB running, %ld KiB with a full buffer of %d, %ld KiB after "
      "%d more (the oldest dropped)\n",
      idle_kib, full_kib, kBufferSize, still_full_kib, kBufferSize);

  mosquitto_disconnect(subscriber.client);
  mosquitto_loop_stop(subscriber.client, true);
  mosquitto_destroy(subscriber.client);
  StopProcess(bridge);
  return 0;
}
