// Test fixture of the in-process agent: a service directory, a fake
// database service (started by each test when it wants one), a scripted
// gateway handler, the fake System, and the agent run on its own thread the
// way main runs it. The test's thread blocks the agent's signals while the
// agent runs, so that its threads inherit the mask and a signal sent to the
// agent thread (only ever thread-directed here) waits for its signal wait.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "device_gateway/agent/agent.h"
#include "device_gateway/agent/tests/agent_fake_system.h"
#include "device_gateway/agent/tests/scripted_gateway_handler.h"
#include "device_gateway/platform/pthread.h"
#include "device_gateway/platform/scoped_system.h"
#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/platform/time_spec.h"
#include "device_gateway/testing/fake_database_service.h"
#include "device_gateway/testing/recording_logger.h"

namespace tessaro_sensor_agent {

// Runs Agent::Run and keeps how it ended.
class AgentThread : public BasicPthread {
 public:
  explicit AgentThread(Agent& agent) : agent_(agent) {}
  const std::string& failure() const { return failure_; }  // read after Join

 protected:
  void DoExecute() override {
    try {
      agent_.Run();
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  }

 private:
  Agent& agent_;
  std::string failure_ = "";
};

class AgentTest : public ::testing::Test {
 protected:
  using Script = ScriptedGatewayHandler::Script;

  void SetUp() override {
    ASSERT_FALSE(directory_.path().empty());
    sigset_t watched = Agent::WatchedSignals().ToNative();
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &watched, &previous_mask_));
    database_ = std::make_unique<FakeDatabaseService>(directory_.path());
    database_->config_all_reply.set_ok(true);
    database_->correction_all_reply.set_ok(true);
    option_.Init();
    option_.service_directory_path = directory_.path();
    option_.platform_serial_number = "NSX-TEST-1";
    option_.max_number_of_child_devices = 4;
  }

  void TearDown() override {
    if (agent_thread_ && !joined_) {
      // A test that failed half-way still ends the agent.
      Signal(SIGTERM);
      EXPECT_TRUE(Join());
    }
    agent_.reset();
    database_.reset();
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }

  // Creates the scripted handler ahead of StartAgent, so that a test sets
  // its hooks before the agent's threads can call them.
  ScriptedGatewayHandler& PrepareHandler(Script script = Script::kUntilShutdown) {
    handler_ = std::make_shared<ScriptedGatewayHandler>(script);
    return *handler_;
  }

  // Starts the agent with the prepared handler, or with a new one that
  // follows `script`.
  void StartAgent(Script script = Script::kUntilShutdown) {
    if (!handler_) PrepareHandler(script);
    option_.gateway_handler = handler_;
    agent_ = std::make_unique<Agent>(option_);
    agent_thread_ = std::make_unique<AgentThread>(*agent_);
    agent_thread_->Fork();
  }

  // The agent runs with all four workers once the handler runs and the
  // server's socket is there.
  bool WaitUntilWorking(long milliseconds = 5000) {
    if (!handler_->WaitUntilRunning(milliseconds)) return false;
    const std::string socket = directory_.Join("sensor-data-source/__SERVICE__");
    return log_.WaitFor("sensor data source server start: ", milliseconds) &&
           access(socket.c_str(), F_OK) == 0;
  }

  void Signal(int signal) { pthread_kill(agent_thread_->GetHandle(), signal); }

  bool Join(long milliseconds = 10000) {
    joined_ = agent_thread_->Join(GetDeadline(ClockId::kRealTime, milliseconds));
    return joined_;
  }

  // The texts of the log lines that contain `part`, in order.
  std::vector<std::string> Lines(const std::string& part) {
    std::vector<std::string> texts;
    for (const LogRecord& record : log_.Find(part)) texts.push_back(record.text);
    return texts;
  }

  RecordingLogger log_;  // first member: outlives everything that logs
  ScopedFakeSystem<AgentFakeSystem> system_;
  TemporaryDirectory directory_;
  sigset_t previous_mask_{};
  std::unique_ptr<FakeDatabaseService> database_;
  DeviceGatewayOption option_;
  std::shared_ptr<ScriptedGatewayHandler> handler_;
  std::unique_ptr<Agent> agent_;
  std::unique_ptr<AgentThread> agent_thread_;
  bool joined_ = false;
};

}  // namespace tessaro_sensor_agent
