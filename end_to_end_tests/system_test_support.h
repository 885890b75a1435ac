// A GoogleTest fixture whose suite shares one running system: it is started
// before the suite's first test and stopped after its last one, and the
// tests run in their order of definition, each building on the state the
// ones before left. Tests skip when PID namespaces cannot be made here: the
// agent is never run unprotected. Test thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "end_to_end_tests/gateway_system.h"

namespace tessaro_sensor_agent::end_to_end {

class SharedSystemTest : public ::testing::Test {
 protected:
  // Starts the suite's system with these simulator options.
  static void StartSystem(std::vector<std::string> simulator_arguments) {
    why_skipped_ = NamespacedAgent::WhyUnavailable();
    if (!why_skipped_.empty()) return;
    system_ = std::make_unique<GatewaySystem>(std::move(simulator_arguments));
    start_problem_ = system_->Start();
  }
  // True when the suite's system is up.
  static bool StartedSystem() { return system_ && start_problem_.empty(); }
  // A failed suite leaves its files behind for a look.
  static void TearDownTestSuite() {
    if (failed_ && system_) std::cout << "files kept in " << system_->KeepFiles() << std::endl;
    system_.reset();
  }

  void SetUp() override {
    if (!why_skipped_.empty()) GTEST_SKIP() << why_skipped_;
    ASSERT_EQ("", start_problem_);
  }
  void TearDown() override {
    if (!HasFailure() || !system_) return;
    failed_ = true;
    std::cout << system_->Diagnostics() << std::endl;
  }

  static GatewaySystem& system() { return *system_; }

 private:
  inline static std::unique_ptr<GatewaySystem> system_;
  inline static std::string start_problem_;
  inline static std::string why_skipped_;
  inline static bool failed_ = false;
};

// Expects that the database service stored every reading of these child
// devices that the monitor printed, up to the newest one printed now.
inline void ExpectStoredAsMonitored(const GatewaySystem& system,
                                    const std::vector<std::string>& serial_numbers) {
  std::map<std::string, long long> newest;
  for (const Reading& reading : system.Arrived()) {
    if (!reading.child_detection) {
      newest[reading.serial_number] = std::max(newest[reading.serial_number], reading.timestamp);
    }
  }
  for (const std::string& serial_number : serial_numbers) {
    GatewaySystem::StorageCheck check;
    EXPECT_TRUE(WaitUntil([&] {
      check = system.CheckStored(serial_number);
      return check.missing.empty() && check.stored_up_to > newest[serial_number];
    })) << serial_number
        << ": stored up to " << check.stored_up_to << ", monitored up to " << newest[serial_number]
        << (check.missing.empty() ? "" : ", not stored: " + check.missing.front().line);
  }
}

}  // namespace tessaro_sensor_agent::end_to_end
