// An example fake System for tests: a LinuxSystem whose clocks, sleeps,
// process signals and modem-control lines are simulated. Every clock reads
// one fake time; a sleep advances it at once instead of waiting; KillProcess
// is recorded, never sent; ModemControlRequests act on fake lines. Other
// operations reach Linux. Any thread may use it.
//
//   ScopedFakeSystem<FakeClockSystem> fake;
//   GetSystem().Sleep(3600);                // returns at once
//   EXPECT_EQ(3600, fake->Now().seconds - FakeClockSystem::kStart);
#pragma once

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "device_gateway/platform/io_control.h"
#include "device_gateway/platform/linux_system.h"

namespace tessaro_sensor_agent {

class FakeClockSystem : public LinuxSystem {
 public:
  static constexpr int64_t kStart = 1000;

  // Keep the overloads and helpers of the overridden names visible.
  using LinuxSystem::GetTime;
  using LinuxSystem::KillProcess;
  using LinuxSystem::Sleep;

  TimeSpec GetTime(ClockId) override { return Now(); }

  void Sleep(ClockId, bool absolute, const TimeSpec& time) override {
    Check();  // an interrupted or cancelled thread still leaves here
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = absolute ? std::max(now_, time) : now_ + time;
    ++sleeps_;
  }

  void KillProcess(pid_t pid, int signal) override {
    std::lock_guard<std::mutex> lock(mutex_);
    kills_.emplace_back(pid, signal);
  }

  void Request(int fd, IoControl& request) override {
    auto* modem = dynamic_cast<ModemControlRequest*>(&request);
    if (modem == nullptr) return LinuxSystem::Request(fd, request);
    std::lock_guard<std::mutex> lock(mutex_);
    modem->PerformOn(modem_lines_);
  }

  TimeSpec Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  void Advance(const TimeSpec& by) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = now_ + by;
  }
  void SetNow(const TimeSpec& now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = now;
  }
  int sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }
  std::vector<std::pair<pid_t, int>> kills() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kills_;
  }
  int modem_lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return modem_lines_;
  }

 private:
  std::mutex mutex_;  // guards every member below
  TimeSpec now_{kStart, 0};
  int sleeps_ = 0;
  std::vector<std::pair<pid_t, int>> kills_;
  int modem_lines_ = 0;
};

}  // namespace tessaro_sensor_agent
