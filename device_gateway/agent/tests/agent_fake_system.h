// Test helper: the System of the in-process agent tests. It fakes what
// makes the agent's waits long: the raw monotonic clock (the grace period's
// clock) reads a fake time that every sleep advances, sleeps last only a
// few real milliseconds, and a timed signal wait (the database wait) that
// finds no signal pending returns at once as a time-out, advancing the fake
// time. A test can script what the n-th timed wait returns. Everything else
// is Linux. Any thread may use it.
#pragma once

#include <time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include "device_gateway/platform/linux_system.h"

namespace tessaro_sensor_agent {

class AgentFakeSystem : public LinuxSystem {
 public:
  using LinuxSystem::GetTime;
  using LinuxSystem::Sleep;
  using LinuxSystem::WaitSignal;

  // What the n-th timed wait (1 first) does instead of timing out: a signal
  // number to return, or 0 to run `action` and then time out.
  struct Step {
    int signal = 0;
    std::function<void()> action;
  };

  TimeSpec GetTime(ClockId clock) override {
    if (clock != ClockId::kMonotonicRaw) return LinuxSystem::GetTime(clock);
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_now_;
  }

  void Sleep(ClockId, bool absolute, const TimeSpec& time) override {
    Check();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      raw_now_ = absolute ? std::max(raw_now_, time) : raw_now_ + time;
      ++sleeps_;
    }
    const timespec real{0, kRealSleepNanoseconds};
    nanosleep(&real, nullptr);
  }

  bool WaitSignal(const SignalSet& set, const TimeSpec& timeout, SignalInfo& info) override {
    Step step;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++timed_waits_;
      auto found = script_.find(timed_waits_);
      if (found != script_.end()) step = found->second;
    }
    if (step.signal != 0) {
      info.native().si_signo = step.signal;
      return true;
    }
    if (step.action) step.action();
    if (LinuxSystem::WaitSignal(set, TimeSpec{0, 0}, info)) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    raw_now_ = raw_now_ + timeout;
    return false;
  }

  void Script(int wait_number, Step step) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_[wait_number] = std::move(step);
  }
  int timed_waits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timed_waits_;
  }
  int sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }
  TimeSpec raw_now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_now_;
  }

 private:
  static constexpr long kRealSleepNanoseconds = 20000000;  // 20 ms: 30 fake seconds in 0.6 s

  std::mutex mutex_;  // guards every member below
  TimeSpec raw_now_{1000, 0};
  int sleeps_ = 0;
  int timed_waits_ = 0;
  std::map<int, Step> script_;
};

}  // namespace tessaro_sensor_agent
