// Test fixture of the built agent run as a process: a service directory, a
// work directory (log, pid file, standard error, signals to process 1), the
// pseudo-terminal on which the test plays the parent device, a test
// database service, and the agent in its own PID namespace. Skips when PID
// namespaces cannot be made here: the agent is never run unprotected.
#pragma once

#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_gateway/agent/tests/parent_device_player.h"
#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/testing/fake_database_service.h"
#include "device_gateway/testing/namespaced_agent.h"
#include "sensor_data_source.grpc.pb.h"

namespace tessaro_sensor_agent {

class AgentProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = NamespacedAgent::WhyUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(service_.path().empty());
    ASSERT_FALSE(work_.path().empty());
    database_ = std::make_unique<FakeDatabaseService>(service_.path());
    database_->config_all_reply.set_ok(true);
    database_->correction_all_reply.set_ok(true);
    agent_ = std::make_unique<NamespacedAgent>(work_.path());
  }

  // The foreground agent on the dummy device, logging at debug level to
  // the log file, plus `extra`.
  std::vector<std::string> Arguments(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"--no-daemon",
                                          "--use-dummy-device",
                                          "--device-file-path=" + player_.device_path(),
                                          "--service-directory-path=" + service_.path(),
                                          "--log-file-path=" + LogPath(),
                                          "--log-level=debug",
                                          "--platform-serial-number=NSX-PROCESS-1"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  std::string LogPath() const { return work_.Join("agent.log"); }
  std::string Log() const { return ReadFile(LogPath()); }
  bool LogHas(const std::string& part) const { return Log().find(part) != std::string::npos; }
  // Waits until the log holds `part`.
  bool WaitForLog(const std::string& part, long milliseconds = 10000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
      if (LogHas(part)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The log lines holding `part`, each without its time and process.
  std::vector<std::string> LogLines(const std::string& part) const {
    std::vector<std::string> lines;
    std::istringstream log(Log());
    for (std::string line; std::getline(log, line);) {
      if (line.find(part) == std::string::npos) continue;
      const size_t text = line.find("]: ");
      lines.push_back(text == std::string::npos ? line : line.substr(text + 3));
    }
    return lines;
  }

  std::unique_ptr<tessaro_sensor_grpc_service::SensorDataSource::Stub> SourceStub() const {
    return tessaro_sensor_grpc_service::SensorDataSource::NewStub(
        grpc::CreateChannel("unix:" + service_.Join("sensor-data-source/__SERVICE__"),
                            grpc::InsecureChannelCredentials()));
  }

  TemporaryDirectory service_;
  TemporaryDirectory work_;
  ParentDevicePlayer player_;
  std::unique_ptr<FakeDatabaseService> database_;
  std::unique_ptr<NamespacedAgent> agent_;
};

}  // namespace tessaro_sensor_agent
