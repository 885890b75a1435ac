// The sink fan-out under load, with real sink servers on Unix sockets: the
// sustained rate with three prompt sinks, the delay from a push to the
// sinks' Notify when readings come one at a time, and a burst of child
// detections that no sink takes mixed with readings. Each case runs once
// and reports its figures as counters (lost = messages a sink did not get).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/sensor_data_message_queue.h"
#include "device_gateway/sensor_data_sink_client.h"
#include "device_gateway/tests/run_until_shutdown_thread.h"
#include "device_gateway/tests/sink_test_server.h"

namespace tessaro_sensor_agent {
namespace {

namespace service = tessaro_sensor_grpc_service;
using Clock = std::chrono::steady_clock;

constexpr int kSinkCount = 3;

long long NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Counts the queue's lost-message warnings; everything below warning level
// is dropped, as on a gateway that logs at the default level.
class LossCounter : public Logger {
 public:
  LossCounter() : Logger("bench", false) {
    SetLevel(LogLevel::kWarning);
    Logger::SetLogger(this);
  }
  ~LossCounter() override { Logger::SetLogger(nullptr); }
  int lost() const { return lost_.load(); }

 protected:
  void DoWrite(LogLevel, const char* text) override {
    if (std::string(text).find("SENSOR DATA MESSAGE LOST") != std::string::npos) ++lost_;
  }

 private:
  std::atomic<int> lost_{0};
};

using FanOutThread = RunUntilShutdownThread<SensorDataSinkClient>;

// A sink that answers at once and records when each reading (feature NONE)
// arrived, measured from the push time carried in the message's timestamp.
class MeasuringSink {
 public:
  MeasuringSink(const std::string& directory, const std::string& name)
      : server_(directory, name,
                [this](grpc::ServerContext*, const service::SensorDataMessage& message, int) {
                  long long delay = NowNanoseconds() - message.timestamp();
                  std::lock_guard<std::mutex> lock(mutex_);
                  delays_ns_.push_back(delay);
                  return grpc::Status::OK;
                }) {}

  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delays_ns_.size();
  }
  std::vector<long long> delays_ns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delays_ns_;
  }

 private:
  SinkTestServer server_;
  mutable std::mutex mutex_;  // guards delays_ns_
  std::vector<long long> delays_ns_;
};

// The agent's side: queue (capacity 100), fan-out thread and three sinks
// registered without features, as plain applications register.
class FanOutRig {
 public:
  FanOutRig() {
    std::string sink_directory = directory_.Join("sensor-data-source");
    mkdir(sink_directory.c_str(), 0700);
    queue_.Init(100);
    client_ = std::make_shared<SensorDataSinkClient>(directory_.path(), queue_);
    for (int i = 0; i < kSinkCount; ++i) {
      std::string name = "app" + std::to_string(i);
      sinks_.push_back(std::make_unique<MeasuringSink>(sink_directory, name));
      client_->AddSensorDataSink(name, 0);
    }
    thread_ = std::make_unique<FanOutThread>(*client_);
    thread_->set_name("thread-1");
    thread_->Fork();
  }
  ~FanOutRig() {
    client_->Shutdown();
    thread_->Join();
  }

  // What the gateway thread does with one reading.
  void Push(service::SensorDataFeature feature) {
    auto message = std::make_shared<service::SensorDataMessage>();
    message->set_serial_number("SN0000000000AB");
    message->set_child_number(7);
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

  // Waits until every sink got `count` readings; false after `seconds`.
  bool WaitForAll(size_t count, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      bool all = true;
      for (const auto& sink : sinks_) all = all && sink->count() >= count;
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  size_t Missing(size_t expected) const {
    size_t missing = 0;
    for (const auto& sink : sinks_) missing += expected - std::min(expected, sink->count());
    return missing;
  }

  std::vector<long long> AllDelays() const {
    std::vector<long long> all;
    for (const auto& sink : sinks_) {
      std::vector<long long> delays = sink->delays_ns();
      all.insert(all.end(), delays.begin(), delays.end());
    }
    return all;
  }

 private:
  TemporaryDirectory directory_;
  SensorDataMessageQueue queue_;
  std::shared_ptr<SensorDataSinkClient> client_;
  std::vector<std::unique_ptr<MeasuringSink>> sinks_;
  std::unique_ptr<FanOutThread> thread_;
};

double Percentile(std::vector<long long> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return static_cast<double>(values[index]) / 1e6;
}

// As many readings as the fan-out takes: the producer keeps the queue at
// most half full, so none is dropped, and the rate is the fan-out's own.
void BM_SustainedRateThreePromptSinks(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    LossCounter losses;
    FanOutRig rig;
    auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
      while (rig.QueueSize() >= 50) std::this_thread::sleep_for(std::chrono::microseconds(100));
      rig.Push(service::SENSOR_DATA_FEATURE_NONE);
    }
    bool complete = rig.WaitForAll(count, 60);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["msgs_per_s"] = static_cast<double>(count) / seconds;
    state.counters["lost"] = static_cast<double>(rig.Missing(count) + losses.lost());
    if (!complete) state.SkipWithError("sinks did not get every message");
  }
}
BENCHMARK(BM_SustainedRateThreePromptSinks)
    ->Arg(3000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Readings one at a time, with pauses from 2 ms to past the one-second
// sweep; the delay is from the push to the sink's Notify handler.
void BM_PushToNotifyLatency(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int pauses_ms[] = {2, 5, 10, 20, 50, 100, 200};
  for (auto _ : state) {
    LossCounter losses;
    FanOutRig rig;
    std::mt19937 random(42);
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      int pause =
          i % 40 == 39 ? 1100 : pauses_ms[random() % (sizeof pauses_ms / sizeof *pauses_ms)];
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      rig.Push(service::SENSOR_DATA_FEATURE_NONE);
    }
    bool complete = rig.WaitForAll(static_cast<size_t>(count), 10);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    std::vector<long long> delays = rig.AllDelays();
    state.counters["p50_ms"] = Percentile(delays, 0.50);
    state.counters["p99_ms"] = Percentile(delays, 0.99);
    state.counters["max_ms"] = Percentile(delays, 1.0);
    state.counters["lost"] =
        static_cast<double>(rig.Missing(static_cast<size_t>(count)) + losses.lost());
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
    LossCounter losses;
    FanOutRig rig;
    auto start = Clock::now();
    auto next = start;
    for (int i = 0; i < 300; ++i) {
      std::this_thread::sleep_until(next);
      next += spacing;
      bool reading = i % 20 < 3;  // 45 of 300
      rig.Push(reading ? service::SENSOR_DATA_FEATURE_NONE
                       : service::SENSOR_DATA_FEATURE_CHILD_DETECTION);
    }
    auto last_push = Clock::now();
    bool complete = rig.WaitForAll(readings, 5);
    while (rig.QueueSize() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["drain_ms"] = seconds * 1000;
    state.counters["after_last_push_ms"] =
        std::chrono::duration<double>(Clock::now() - last_push).count() * 1000;
    state.counters["lost"] = static_cast<double>(rig.Missing(readings) + losses.lost());
    state.counters["queue_drops"] = losses.lost();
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
}  // namespace tessaro_sensor_agent

BENCHMARK_MAIN();
