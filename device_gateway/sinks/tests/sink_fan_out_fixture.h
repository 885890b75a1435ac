// Test fixture of the sink fan-out: a service directory with its sink
// directory, the message queue, the fan-out client and the fan-out thread
// ("thread-1"), and the log records. Sink servers are created by each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/pthread.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/platform/time_spec.h"
#include "device_gateway/sinks/sensor_data_message_queue.h"
#include "device_gateway/sinks/sensor_data_sink_client.h"
#include "device_gateway/testing/recording_logger.h"
#include "device_gateway/testing/run_until_shutdown_thread.h"
#include "device_gateway/testing/sink_test_server.h"

namespace tessaro_sensor_agent {

// Runs the fan-out the way the agent's "thread-1" does.
using FanOutThread = RunUntilShutdownThread<SensorDataSinkClient>;

class SinkFanOutTest : public ::testing::Test {
 protected:
  using Message = tessaro_sensor_grpc_service::SensorDataMessage;

  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    sink_directory_ = directory_.Join("sensor-data-source");
    ASSERT_EQ(0, mkdir(sink_directory_.c_str(), 0700));
    queue_.Init(100);
    client_ = std::make_shared<SensorDataSinkClient>(directory_.path(), queue_);
  }

  void TearDown() override {
    if (thread_) {
      EXPECT_TRUE(StopFanOut());
    }
  }

  void StartFanOut() {
    thread_ = std::make_unique<FanOutThread>(*client_);
    thread_->set_name("thread-1");
    thread_->Fork();
  }

  // Shutdown, then join within `milliseconds`.
  bool StopFanOut(long milliseconds = 2000) {
    client_->Shutdown();
    bool joined = thread_->Join(GetDeadline(ClockId::kRealTime, milliseconds));
    if (joined) thread_.reset();
    return joined;
  }

  // What the gateway thread does with each message.
  void Push(const std::shared_ptr<Message>& message) {
    PthreadMutexGuard lock(queue_.mutex());
    queue_.PushBack(message);
    queue_.condition_variable().Broadcast();
  }

  size_t QueueSize() {
    PthreadMutexGuard lock(queue_.mutex());
    return queue_.size();
  }

  static std::shared_ptr<Message> MakeMessage(
      const std::string& serial_number, int child_number, long long timestamp,
      tessaro_sensor_grpc_service::SensorDataFeature feature =
          tessaro_sensor_grpc_service::SENSOR_DATA_FEATURE_NONE) {
    auto message = std::make_shared<Message>();
    message->set_serial_number(serial_number);
    message->set_child_number(child_number);
    message->set_timestamp(timestamp);
    message->set_feature(feature);
    return message;
  }

  RecordingLogger log_;  // first member: outlives everything that logs
  TemporaryDirectory directory_;
  std::string sink_directory_;
  SensorDataMessageQueue queue_;
  std::shared_ptr<SensorDataSinkClient> client_;
  std::unique_ptr<FanOutThread> thread_;
};

}  // namespace tessaro_sensor_agent
