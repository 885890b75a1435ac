// Calls per second of the real tessaro-database-service with 8 concurrent
// clients, each making 1000 calls on its own channel: the agent's getters,
// its setters, and a mix. Run by hand: ./database_service_bench
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <cstdio>
#include <memory>

#include "database_service/testing/service_process.h"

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
