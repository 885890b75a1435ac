// The sink fan-out under load, with real sink servers on Unix sockets in a
// process of their own: the sustained rate with three prompt sinks, the
// delay from a push to the sinks' Notify at a steady 65 and 650 readings a
// second and in bursts, the fan-out's CPU time per reading, two prompt sinks
// beside a hung one and one that answers after 600 ms, and a burst of child
// detections that no sink takes. Each case runs once and reports its
// figures as counters (lost = readings a prompt sink did not get). An
// overload of 2,000 and 3,000 readings a second with the log in a file, at
// notice and at error level, gives the share of readings delivered.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/sinks/bench/bench_sink_process.h"
#include "device_gateway/sinks/sensor_data_message_queue.h"
#include "device_gateway/sinks/sensor_data_sink_client.h"
#include "device_gateway/testing/run_until_shutdown_thread.h"

namespace tessaro_sensor_agent::bench {
namespace {

namespace service = tessaro_sensor_grpc_service;
using Clock = std::chrono::steady_clock;

// Counts the lines a gateway would log about lost readings; nothing is
// written. Info level, so that the lost notifications of the slow sinks
// show up; the per-message lines are debug lines.
class LogCounter : public Logger {
 public:
  LogCounter() : Logger("bench", false) {
    SetLevel(LogLevel::kInfo);
    Logger::SetLogger(this);
  }
  ~LogCounter() override { Logger::SetLogger(nullptr); }
  int queue_lost() const { return queue_lost_.load(); }
  int late() const { return late_.load(); }
  int lines() const { return lines_.load(); }

 protected:
  void DoWrite(LogLevel, const char* text) override {
    ++lines_;
    if (std::strstr(text, "SENSOR DATA MESSAGE LOST") != nullptr) ++queue_lost_;
    if (std::strstr(text, "notification exceeded the deadline") != nullptr ||
        std::strstr(text, "notification cancelled") != nullptr) {
      ++late_;
    }
  }

 private:
  std::atomic<int> queue_lost_{0};
  std::atomic<int> late_{0};
  std::atomic<int> lines_{0};
};

using FanOutThread = RunUntilShutdownThread<SensorDataSinkClient>;

double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The agent's side: the queue (capacity 100) and the fan-out thread, with
// the sinks registered without features, as plain applications register.
class FanOutRig {
 public:
  explicit FanOutRig(const std::vector<SinkKind>& kinds) {
    std::string sink_directory = directory_.Join("sensor-data-source");
    mkdir(sink_directory.c_str(), 0700);
    std::vector<std::string> names;
    for (size_t i = 0; i < kinds.size(); ++i) names.push_back("app" + std::to_string(i));
    sinks_ = std::make_unique<SinkProcess>(sink_directory, names, kinds);
    ready_ = sinks_->WaitUntilListening(10);
    queue_.Init(100);
    client_ = std::make_shared<SensorDataSinkClient>(directory_.path(), queue_);
    for (const std::string& name : names) client_->AddSensorDataSink(name, 0);
    thread_ = std::make_unique<FanOutThread>(*client_);
    thread_->set_name("thread-1");
    thread_->Fork();
  }
  ~FanOutRig() {
    client_->Shutdown();
    thread_->Join();
  }
  bool ready() const { return ready_; }

  // What the gateway thread does with one reading; `sequence` is its child
  // number, the push time its timestamp.
  void Push(int sequence, service::SensorDataFeature feature = service::SENSOR_DATA_FEATURE_NONE) {
    auto message = std::make_shared<service::SensorDataMessage>();
    message->set_serial_number("SN0000000000AB");
    message->set_child_number(sequence);
    message->set_feature(feature);
    for (int device_class : {2, 3, 4, 5, 6, 7, 9, 10}) {
      auto* data = message->add_data();
      data->mutable_sensor()->set_device_class(
          static_cast<service::SensorDeviceClass>(device_class));
      data->set_value_type(service::SENSOR_VALUE_TYPE_DOUBLE);
      data->set_double_value(21.5);
    }
    message->set_timestamp(NowNanoseconds());
    PthreadMutexGuard lock(queue_.mutex());
    queue_.PushBack(message);
    queue_.condition_variable().Broadcast();
  }

  size_t QueueSize() {
    PthreadMutexGuard lock(queue_.mutex());
    return queue_.size();
  }

  size_t Received(int sink) const { return sinks_->record(sink).received.load(); }
  size_t Calls(int sink) const { return sinks_->record(sink).calls.load(); }

  // Waits until each of `sinks` got `count` readings; false after `timeout`.
  bool WaitFor(const std::vector<int>& sinks, size_t count, std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    for (;;) {
      bool all = true;
      for (int sink : sinks) all = all && Received(sink) >= count;
      if (all) return true;
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  size_t Missing(const std::vector<int>& sinks, size_t expected) const {
    size_t missing = 0;
    for (int sink : sinks) missing += expected - std::min(expected, Received(sink));
    return missing;
  }

  // Readings of `sink` that came in a different order than pushed.
  size_t OutOfOrder(int sink) const {
    const SinkRecord& record = sinks_->record(sink);
    size_t count = std::min<size_t>(record.received.load(), kMaxRecords);
    size_t out_of_order = 0;
    for (size_t i = 1; i < count; ++i) out_of_order += record.sequence[i] <= record.sequence[i - 1];
    return out_of_order;
  }

  std::vector<long long> Delays(const std::vector<int>& sinks) const {
    std::vector<long long> all;
    for (int sink : sinks) {
      const SinkRecord& record = sinks_->record(sink);
      size_t count = std::min<size_t>(record.received.load(), kMaxRecords);
      all.insert(all.end(), record.delay_ns, record.delay_ns + count);
    }
    return all;
  }

 private:
  TemporaryDirectory directory_;
  std::unique_ptr<SinkProcess> sinks_;
  bool ready_ = false;
  SensorDataMessageQueue queue_;
  std::shared_ptr<SensorDataSinkClient> client_;
  std::unique_ptr<FanOutThread> thread_;
};

double Percentile(std::vector<long long> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return static_cast<double>(values[index]) / 1e6;
}

// Pushes `count` readings at `rate` a second, on schedule: a late producer
// catches up instead of slowing the rate down.
void PushAtRate(FanOutRig& rig, size_t count, double rate) {
  auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    auto due = start + std::chrono::nanoseconds(static_cast<long long>(1e9 * i / rate));
    std::this_thread::sleep_until(due);
    rig.Push(static_cast<int>(i));
  }
}

// As many readings as the fan-out takes: the producer keeps at most 50
// readings between itself and the slowest sink, so none is dropped (neither
// by the queue nor by a sink's backlog), and the rate is the fan-out's own.
void BM_SustainedRateThreePromptSinks(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    LogCounter log;
    FanOutRig rig({SinkKind::kPrompt, SinkKind::kPrompt, SinkKind::kPrompt});
    if (!rig.ready()) state.SkipWithError("the sinks did not start");
    auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
      while (i - std::min({rig.Received(0), rig.Received(1), rig.Received(2), i}) >= 50) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      rig.Push(static_cast<int>(i));
    }
    bool complete = rig.WaitFor({0, 1, 2}, count, std::chrono::seconds(60));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["msgs_per_s"] = static_cast<double>(count) / seconds;
    state.counters["lost"] = static_cast<double>(rig.Missing({0, 1, 2}, count) + log.queue_lost());
    if (!complete) state.SkipWithError("sinks did not get every message");
  }
}
BENCHMARK(BM_SustainedRateThreePromptSinks)
    ->Arg(3000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Three prompt sinks, readings at a steady rate for about three seconds (six
// at 65 a second): what the sinks lost, the push-to-Notify delay, and the
// fan-out side's CPU time per reading (this process; the sinks run in their
// own).
void BM_SteadyRateThreePromptSinks(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const size_t count = static_cast<size_t>(rate * (rate < 100 ? 6 : 3));
  for (auto _ : state) {
    LogCounter log;
    FanOutRig rig({SinkKind::kPrompt, SinkKind::kPrompt, SinkKind::kPrompt});
    if (!rig.ready()) state.SkipWithError("the sinks did not start");
    double cpu_start = CpuSeconds();
    auto start = Clock::now();
    PushAtRate(rig, count, rate);
    rig.WaitFor({0, 1, 2}, count, std::chrono::seconds(5));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["cpu_ms_per_msg"] = (CpuSeconds() - cpu_start) * 1000 / count;
    std::vector<long long> delays = rig.Delays({0, 1, 2});
    state.counters["p50_ms"] = Percentile(delays, 0.50);
    state.counters["p99_ms"] = Percentile(delays, 0.99);
    state.counters["lost"] = static_cast<double>(rig.Missing({0, 1, 2}, count));
    state.counters["queue_lost"] = log.queue_lost();
  }
}
BENCHMARK(BM_SteadyRateThreePromptSinks)
    ->Arg(65)
    ->Arg(650)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(3000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// An overload as a gateway meets it: three prompt sinks, readings at
// `rate` a second for three seconds, the log in a file (each line synced to
// storage, as the agent's file log is) at the level `level` (5 notice, where
// a gateway runs, or 3 error). What share of the readings each sink got, on
// average, and how many lines the log took; an overload must not deliver
// less at notice level than at error level.
void BM_OverloadWithALogFile(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto level = static_cast<LogLevel>(state.range(1));
  const size_t count = static_cast<size_t>(rate * 3);
  for (auto _ : state) {
    TemporaryDirectory log_directory;
    const std::string log_path = log_directory.Join("agent.log");
    const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    FileLogger logger("tessaro-sensor-agent", fd);
    logger.SetLevel(level);
    Logger* previous = Logger::GetLogger();
    Logger::SetLogger(&logger);
    {
      FanOutRig rig({SinkKind::kPrompt, SinkKind::kPrompt, SinkKind::kPrompt});
      if (!rig.ready()) state.SkipWithError("the sinks did not start");
      auto start = Clock::now();
      PushAtRate(rig, count, rate);
      rig.WaitFor({0, 1, 2}, count, std::chrono::seconds(3));
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
      const double got = static_cast<double>(rig.Received(0) + rig.Received(1) + rig.Received(2));
      state.counters["delivered_pct"] = 100 * got / 3 / static_cast<double>(count);
    }
    Logger::SetLogger(previous);
    std::ifstream file(log_path);
    state.counters["log_lines"] = static_cast<double>(
        std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
  }
}
BENCHMARK(BM_OverloadWithALogFile)
    ->Args({2000, 5})
    ->Args({2000, 3})
    ->Args({3000, 5})
    ->Args({3000, 3})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Two prompt sinks beside one that never answers and one that answers after
// 600 ms, 650 readings a second for three seconds: what the prompt sinks
// got and when, and what the slow ones got and the lines about their
// missed readings.
void BM_PromptSinksBesideSlowOnes(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const size_t count = static_cast<size_t>(rate * 3);
  for (auto _ : state) {
    LogCounter log;
    FanOutRig rig({SinkKind::kPrompt, SinkKind::kPrompt, SinkKind::kHung, SinkKind::kSlow600});
    if (!rig.ready()) state.SkipWithError("the sinks did not start");
    auto start = Clock::now();
    PushAtRate(rig, count, rate);
    rig.WaitFor({0, 1}, count, std::chrono::seconds(3));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    std::vector<long long> delays = rig.Delays({0, 1});
    state.counters["prompt_got_per_s"] =
        static_cast<double>(rig.Received(0) + rig.Received(1)) / 2 / 3;
    state.counters["prompt_lost"] = static_cast<double>(rig.Missing({0, 1}, count));
    state.counters["prompt_out_of_order"] = static_cast<double>(rig.OutOfOrder(0));
    state.counters["p50_ms"] = Percentile(delays, 0.50);
    state.counters["p99_ms"] = Percentile(delays, 0.99);
    state.counters["hung_calls"] = static_cast<double>(rig.Calls(2));
    state.counters["slow_got"] = static_cast<double>(rig.Received(3));
    state.counters["late_lines"] = log.late();
    state.counters["lost_lines"] = log.queue_lost();
  }
}
BENCHMARK(BM_PromptSinksBesideSlowOnes)
    ->Arg(650)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Readings one at a time, with pauses from 2 ms to past the one-second
// sweep; the delay is from the push to the sink's Notify handler.
void BM_PushToNotifyLatency(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int pauses_ms[] = {2, 5, 10, 20, 50, 100, 200};
  for (auto _ : state) {
    LogCounter log;
    FanOutRig rig({SinkKind::kPrompt, SinkKind::kPrompt, SinkKind::kPrompt});
    if (!rig.ready()) state.SkipWithError("the sinks did not start");
    std::mt19937 random(42);
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      int pause =
          i % 40 == 39 ? 1100 : pauses_ms[random() % (sizeof pauses_ms / sizeof *pauses_ms)];
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      rig.Push(i);
    }
    bool complete = rig.WaitFor({0, 1, 2}, static_cast<size_t>(count), std::chrono::seconds(10));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    std::vector<long long> delays = rig.Delays({0, 1, 2});
    state.counters["p50_ms"] = Percentile(delays, 0.50);
    state.counters["p99_ms"] = Percentile(delays, 0.99);
    state.counters["max_ms"] = Percentile(delays, 1.0);
    state.counters["lost"] =
        static_cast<double>(rig.Missing({0, 1, 2}, static_cast<size_t>(count)) + log.queue_lost());
    if (!complete) state.SkipWithError("sinks did not get every message");
  }
}
BENCHMARK(BM_PushToNotifyLatency)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 300 messages, one per `spacing` microseconds: 255 child detections that no
// sink takes (255 children joining) and 45 readings among them. Time from
// the first push until every sink has every reading.
void BM_BurstOfChildDetections(benchmark::State& state) {
  const auto spacing = std::chrono::microseconds(state.range(0));
  const size_t readings = 45;
  for (auto _ : state) {
    LogCounter log;
    FanOutRig rig({SinkKind::kPrompt, SinkKind::kPrompt, SinkKind::kPrompt});
    if (!rig.ready()) state.SkipWithError("the sinks did not start");
    auto start = Clock::now();
    auto next = start;
    for (int i = 0; i < 300; ++i) {
      std::this_thread::sleep_until(next);
      next += spacing;
      bool reading = i % 20 < 3;  // 45 of 300
      rig.Push(i, reading ? service::SENSOR_DATA_FEATURE_NONE
                          : service::SENSOR_DATA_FEATURE_CHILD_DETECTION);
    }
    auto last_push = Clock::now();
    bool complete = rig.WaitFor({0, 1, 2}, readings, std::chrono::seconds(5));
    while (rig.QueueSize() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["drain_ms"] = seconds * 1000;
    state.counters["after_last_push_ms"] =
        std::chrono::duration<double>(Clock::now() - last_push).count() * 1000;
    state.counters["lost"] =
        static_cast<double>(rig.Missing({0, 1, 2}, readings) + log.queue_lost());
    state.counters["queue_drops"] = log.queue_lost();
    state.counters["complete"] = complete ? 1 : 0;
  }
}
BENCHMARK(BM_BurstOfChildDetections)
    ->Arg(1000)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaro_sensor_agent::bench

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve-sinks") {
    return tessaro_sensor_agent::bench::ServeSinks(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
