// A GoogleTest fixture whose suite shares one running system: it is started
// before the suite's first test and stopped after its last one, and the
// tests run in their order of definition, each building on the state the
// ones before left. Tests skip when PID namespaces cannot be made here: the
// agent is never run unprotected. Test thread.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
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
  static void TearDownTestSuite() { system_.reset(); }

  void SetUp() override {
    if (!why_skipped_.empty()) GTEST_SKIP() << why_skipped_;
    ASSERT_EQ("", start_problem_);
  }
  void TearDown() override {
    if (HasFailure() && system_) std::cout << system_->Diagnostics() << std::endl;
  }

  static GatewaySystem& system() { return *system_; }

 private:
  inline static std::unique_ptr<GatewaySystem> system_;
  inline static std::string start_problem_;
  inline static std::string why_skipped_;
};

}  // namespace tessaro_sensor_agent::end_to_end
