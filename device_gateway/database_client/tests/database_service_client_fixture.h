// Test fixture of the database client: a service directory with a fake
// database service, the client initialised on it, and its completion
// thread ("thread-4") started on demand.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "device_gateway/database_client/database_service_client.h"
#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/pthread.h"
#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/platform/time_spec.h"
#include "device_gateway/testing/fake_database_service.h"
#include "device_gateway/testing/recording_logger.h"
#include "device_gateway/testing/run_until_shutdown_thread.h"

namespace tessaro_sensor_agent {

using DatabaseClientThread = RunUntilShutdownThread<DatabaseServiceClient>;

class DatabaseServiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    database_ = std::make_unique<FakeDatabaseService>(directory_.path());
    client_ = std::make_unique<DatabaseServiceClient>();
    client_->Init(directory_.path());
  }

  void TearDown() override {
    if (thread_) {
      EXPECT_TRUE(StopClientThread());
    }
  }

  void StartClientThread() {
    thread_ = std::make_unique<DatabaseClientThread>(*client_);
    thread_->set_name("thread-4");
    thread_->Fork();
  }

  bool StopClientThread(long milliseconds = 2000) {
    client_->Shutdown();
    bool joined = thread_->Join(GetDeadline(ClockId::kRealTime, milliseconds));
    if (joined) thread_.reset();
    return joined;
  }

  RecordingLogger log_;  // first member: outlives everything that logs
  TemporaryDirectory directory_;
  std::unique_ptr<FakeDatabaseService> database_;
  std::unique_ptr<DatabaseServiceClient> client_;
  std::unique_ptr<DatabaseClientThread> thread_;
};

}  // namespace tessaro_sensor_agent
