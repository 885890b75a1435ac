// The world of a tessaro-sensorctl test: a temporary service directory with
// the real database service on it (started by StartDatabase) and a fake
// agent (StartAgent), stubs to seed and read the database's records, and a
// runner of the real tool on that directory.
#pragma once

#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database_service.grpc.pb.h"
#include "database_service/testing/service_process.h"
#include "sensor_data_sink.pb.h"
#include "sensorctl/tests/fake_agent.h"
#include "sensorctl/tests/tool_process.h"

namespace tessaro_sensor_agent::sensorctl {

namespace pb = tessaro_sensor_grpc_service;

class SensorctlTest : public ::testing::Test {
 protected:
  explicit SensorctlTest(std::vector<std::string> database_arguments = {})
      : database_(ServiceProcess::ProgramPath(), directory_.path(), std::move(database_arguments)) {
  }

  void TearDown() override {
    agent_.reset();
    stub_.reset();
    if (database_.running()) {
      EXPECT_EQ(database_.Stop(), 0);
    }
    if (HasFailure()) {
      std::cerr << "database service log:\n" << database_.LogTail() << "\n";
    }
  }

  // A service that does not start throws, which ends the test with that
  // failure (an assertion here would only leave this function, and the test
  // would go on without a stub).
  void StartDatabase() {
    database_.Start();
    stub_ = database_.NewStub();
  }
  void StopDatabase() {
    stub_.reset();
    ASSERT_EQ(database_.Stop(), 0);
  }
  void StartAgent() { agent_ = std::make_unique<FakeAgent>(directory_.path()); }
  void StopAgent() { agent_.reset(); }

  std::string ServiceDirectoryOption() const {
    return "--service-directory-path=" + directory_.path();
  }

  // The tool with the service directory option in front of `arguments`.
  ToolResult Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ServiceDirectoryOption());
    return RunTool(arguments);
  }

  // --- The database's records, through its own procedures -----------------
  void AddChildDevice(std::uint32_t child_number, const std::string& serial_number,
                      bool online = true, std::uint32_t repeater_child_number = 0);
  void AddReportedConfig(const std::string& serial_number, const pb::ChildDeviceConfig& config,
                         pb::CurrentChildDeviceConfigState state);
  void StoreConfig(const pb::ChildDeviceConfig& config);
  void StoreCorrections(const pb::ChildDeviceSensorCorrectionConfig& corrections);
  std::optional<pb::ChildDeviceConfig> StoredConfig(std::uint32_t child_number);
  std::optional<pb::ChildDeviceSensorCorrectionConfig> StoredCorrections(
      const std::string& serial_number);
  // Delivers `message` to the database service's own sink, as the agent
  // does, and waits until it is stored.
  void StoreReading(const pb::SensorDataMessage& message);
  // The service's count of stored readings, as its JSON answer.
  std::string StoredReadingCount();

  TemporaryDirectory directory_;
  ServiceProcess database_;
  std::unique_ptr<pb::DatabaseService::Stub> stub_;
  std::unique_ptr<FakeAgent> agent_;
};

}  // namespace tessaro_sensor_agent::sensorctl
