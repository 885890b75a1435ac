// Test fixture for the tests that run the built simulator: a temporary
// directory for its log and files, the running simulator, and the scripted
// agent on its pseudo-terminal. The simulator always gets a duration, so it
// ends by itself even if a test goes wrong.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "parent_device_sim/tests/scripted_agent.h"
#include "parent_device_sim/tests/simulator_process.h"

namespace tessaro_sensor_agent::parent_device_sim {

class SimulatorTest : public ::testing::Test {
 protected:
  SimulatorTest() {
    char pattern[] = "/tmp/tessaro-sim-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) directory_ = pattern;
  }
  ~SimulatorTest() override {
    agent_.reset();
    simulator_.reset();
    if (!directory_.empty()) {
      nftw(
          directory_.c_str(),
          [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
          FTW_DEPTH | FTW_PHYS);
    }
  }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }

  // Fast settings unless the test overrides them (later options win).
  static std::vector<std::string> FastOptions() {
    return {"--speed",      "1000", "--poll-interval", "0", "--reply-timeout", "0.2",
            "--event-rate", "0",    "--duration",      "30"};
  }

  // Starts the simulator with the fast settings and `extra`, and opens the
  // agent's side of its terminal.
  void Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = FastOptions();
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    simulator_ = std::make_unique<SimulatorProcess>(arguments, Path("simulator.log"));
    ASSERT_FALSE(simulator_->slave_path().empty()) << simulator_->Log();
    agent_ = std::make_unique<ScriptedAgent>(simulator_->slave_path());
    ASSERT_TRUE(agent_->port().IsOpen());
  }

  // Serves negotiation and the initialisation sequence up to the join of
  // every child; returns the joins.
  std::vector<Request> ServeUntilJoined(unsigned int children) {
    std::vector<Request> joins;
    while (joins.size() < children) {
      auto join = agent_->ServeUntilType(gateway_protocol::MessageType::kChildDeviceJoined, 3000);
      if (!join) {
        ADD_FAILURE() << "only " << joins.size() << " joins\n" << simulator_->Log();
        break;
      }
      agent_->Serve(*join);
      joins.push_back(*join);
    }
    return joins;
  }

  // A simulator that did not start throws, which ends the test with that
  // failure: Start's assertions only leave Start.
  SimulatorProcess& simulator() {
    if (!simulator_) throw std::runtime_error("the simulator was not started");
    return *simulator_;
  }
  ScriptedAgent& agent() {
    if (!agent_) {
      throw std::runtime_error("the simulator did not start: " +
                               (simulator_ ? simulator_->Log() : std::string()));
    }
    return *agent_;
  }

 private:
  std::string directory_;
  std::unique_ptr<SimulatorProcess> simulator_;
  std::unique_ptr<ScriptedAgent> agent_;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
