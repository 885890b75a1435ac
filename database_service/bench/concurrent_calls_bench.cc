// The real tessaro-database-service under load. ConcurrentCalls: calls per
// second with 8 concurrent clients, each making 1000 calls on its own
// channel: the agent's getters, its setters (every one on storage before its
// answer), and a mix. NotifyOneAtATime: the "database-manager" sink fed one
// reading at a time as the agent's fan-out feeds it, at 650 readings/s and
// back to back; how many were stored. Run by hand: ./database_service_bench
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "database_service/testing/service_process.h"
#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

ServiceProcess* g_service = nullptr;

constexpr int kClients = 8;
constexpr int kCallsPerClient = 1000;

std::chrono::system_clock::time_point Deadline() {
  return std::chrono::system_clock::now() + std::chrono::seconds(5);
}

bool SetConfig(pb::DatabaseService::Stub& stub, std::uint32_t child_number, std::uint32_t value) {
  pb::ChildDeviceConfigMessage request;
  pb::ChildDeviceConfig* config = request.mutable_child_device_config();
  config->set_child_number(child_number);
  config->set_interval_of_measurement(value);
  config->add_event_configs(pb::SENSOR_EVENT_CONFIG_FREE_FALL_50CM);
  config->set_sensor_register_config("0101800104800A0700");
  pb::ResultMessage reply;
  grpc::ClientContext context;
  context.set_deadline(Deadline());
  return stub.SetChildDeviceConfig(&context, request, &reply).ok() && reply.ok();
}

bool GetConfig(pb::DatabaseService::Stub& stub, std::uint32_t child_number, std::uint32_t* value) {
  pb::ChildNumberMessage request;
  request.set_child_number(child_number);
  pb::ChildDeviceConfigResultMessage reply;
  grpc::ClientContext context;
  context.set_deadline(Deadline());
  if (!stub.GetChildDeviceConfig(&context, request, &reply).ok() || !reply.ok()) return false;
  *value = reply.child_device_config().interval_of_measurement();
  return true;
}

// mode 0: getters only, 1: setters only, 2: a setter then a getter that must
// see it.
void ConcurrentCalls(benchmark::State& state) {
  auto stub = pb::DatabaseService::NewStub(g_service->NewChannel());
  const std::uint32_t child_number = 1 + static_cast<std::uint32_t>(state.thread_index());
  if (!SetConfig(*stub, child_number, 1)) state.SkipWithError("setup call failed");
  std::uint32_t counter = 1;
  std::int64_t wrong = 0;
  for (auto _ : state) {
    std::uint32_t value = 0;
    switch (state.range(0)) {
      case 0:
        wrong += GetConfig(*stub, child_number, &value) ? 0 : 1;
        break;
      case 1:
        wrong += SetConfig(*stub, child_number, ++counter) ? 0 : 1;
        break;
      default:
        if (state.iterations() % 2 == 0) {
          wrong += SetConfig(*stub, child_number, ++counter) ? 0 : 1;
        } else {
          wrong += GetConfig(*stub, child_number, &value) && value == counter ? 0 : 1;
        }
        break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["wrong_answers"] = benchmark::Counter(static_cast<double>(wrong));
}

BENCHMARK(ConcurrentCalls)
    ->ArgName("getters0_setters1_mixed2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Threads(kClients)
    ->Iterations(kCallsPerClient)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

pb::SensorDataMessage Reading(std::int64_t sequence) {
  pb::SensorDataMessage message;
  message.set_serial_number("SIMCHILD" + std::to_string(100000 + sequence % 64));
  message.set_child_number(static_cast<std::int32_t>(1 + sequence % 64));
  message.set_rssi(-60);
  message.set_timestamp(static_cast<std::int64_t>(std::time(nullptr)));
  message.set_battery_voltage(3.21);
  const pb::SensorDeviceClass classes[] = {
      pb::SENSOR_DEVICE_CLASS_TEMPERATURE, pb::SENSOR_DEVICE_CLASS_HUMIDITY,
      pb::SENSOR_DEVICE_CLASS_ILLUMINANCE, pb::SENSOR_DEVICE_CLASS_ACCELERATION_Z};
  for (pb::SensorDeviceClass device_class : classes) {
    pb::SensorData* data = message.add_data();
    data->mutable_sensor()->set_device_class(device_class);
    data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
    data->set_double_value(21.5 + static_cast<double>(sequence % 10));
  }
  pb::SensorEvent* event = message.add_events();
  event->set_type(pb::SENSOR_EVENT_TYPE_SINGLE_TAP);
  event->set_value_type(pb::SENSOR_EVENT_VALUE_TYPE_NONE);
  return message;
}

// Stored sensor data messages, read through ExecuteSQL.
long StoredReadings(pb::DatabaseService::Stub& stub) {
  pb::SQLMessage request;
  request.mutable_sql()->set_statement("SELECT count(*) AS n FROM sensor_data_message");
  pb::SQLResultMessage reply;
  grpc::ClientContext context;
  context.set_deadline(Deadline());
  if (!stub.ExecuteSQL(&context, request, &reply).ok() || !reply.ok()) return -1;
  const std::string& json = reply.result_json();  // [{"n":123}]
  const std::size_t colon = json.find(':');
  return colon == std::string::npos ? -1 : std::stol(json.substr(colon + 1));
}

// The "database-manager" sink fed as the agent's fan-out feeds it: one
// Notify at a time, each with the agent's 500 ms deadline, at `rate`
// readings per second (0: back to back) for 3 s. Counts what was sent,
// acknowledged and finally stored; `behind_ms` is how far the sender was
// behind its schedule at the end (above 0: the sink did not keep up).
void NotifyOneAtATime(benchmark::State& state) {
  const std::int64_t rate = state.range(0);
  auto sink = pb::SensorDataSink::NewStub(
      grpc::CreateChannel("unix:" + g_service->directory() + "/sensor-data-source/database-manager",
                          grpc::InsecureChannelCredentials()));
  auto database = pb::DatabaseService::NewStub(g_service->NewChannel());
  const long stored_before = StoredReadings(*database);
  std::int64_t sent = 0, acknowledged = 0;
  std::chrono::nanoseconds worst{0}, behind{0};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto end = start + std::chrono::seconds(3);
    auto next = start;
    while (std::chrono::steady_clock::now() < end) {
      if (rate > 0) {
        std::this_thread::sleep_until(next);
        next += std::chrono::nanoseconds(1000000000 / rate);
      }
      grpc::ClientContext context;
      const auto sent_at = std::chrono::steady_clock::now();
      context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
      pb::ResultMessage reply;
      const bool ok = sink->Notify(&context, Reading(sent), &reply).ok() && reply.ok();
      worst = std::max(worst, std::chrono::steady_clock::now() - sent_at);
      ++sent;
      acknowledged += ok ? 1 : 0;
    }
    if (rate > 0) behind = std::max(std::chrono::nanoseconds(0), end - next);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // An acknowledged reading is committed within 100 ms; give it a second.
  long stored = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  do {
    stored = StoredReadings(*database) - stored_before;
    if (stored >= acknowledged) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < give_up);
  state.counters["sent"] = benchmark::Counter(static_cast<double>(sent));
  state.counters["acknowledged"] = benchmark::Counter(static_cast<double>(acknowledged));
  state.counters["stored"] = benchmark::Counter(static_cast<double>(stored));
  state.counters["lost"] = benchmark::Counter(static_cast<double>(sent - stored));
  state.counters["readings_per_second"] = benchmark::Counter(static_cast<double>(sent) / seconds);
  state.counters["worst_reply_ms"] =
      benchmark::Counter(std::chrono::duration<double, std::milli>(worst).count());
  state.counters["behind_ms"] =
      benchmark::Counter(std::chrono::duration<double, std::milli>(behind).count());
}

BENCHMARK(NotifyOneAtATime)
    ->ArgName("readings_per_second")
    ->Arg(650)
    ->Arg(0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaro_sensor_agent

int main(int argc, char** argv) {
  using namespace tessaro_sensor_agent;
  benchmark::Initialize(&argc, argv);
  TemporaryDirectory directory;
  ServiceProcess service(ServiceProcess::ProgramPath(TESSARO_DATABASE_SERVICE_PROGRAM),
                         directory.path(), {"--log-level=err"});
  try {
    service.Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  g_service = &service;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return service.Stop() == 0 ? 0 : 1;
}
