// Test helper: a gateway handler whose Run does what the test scripts
// (wait for Shutdown, fail, end with TestDone, or hang ignoring Shutdown
// and cancellation until released), and that records what the agent gave
// it and when it was asked to stop. Its message operations are never
// called.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "device_gateway/handler/gateway_handler.h"
#include "device_gateway/platform/exceptions.h"

namespace tessaro_sensor_agent {

// Plays a gateway handler whose Run follows a script chosen at construction, so that tests can
// steer the gateway thread from outside. Run calls its hook, marks itself running, then throws or
// waits; Shutdown and Release each set a flag and wake the waiters. Three flags share one mutex
// and one condition variable, and the waits test a flag, so a call that comes before the wait is
// not lost. No flag is ever cleared, so an object serves for one run, and the hooks must be set
// before the threads that call them start.
class ScriptedGatewayHandler final : public GatewayHandler {
 public:
  enum class Script { kUntilShutdown, kFail, kTestDone, kHang };

  explicit ScriptedGatewayHandler(Script script) : script_(script) {}

  // Runs on the gateway thread when Run starts, before the script.
  std::function<void(ScriptedGatewayHandler&)> on_run;
  // Runs on the agent thread when Shutdown is called.
  std::function<void()> on_shutdown;

  void Init(const toml::Value&) override {}

  void Run() override {
    // Called without the mutex held, so the hook may use the handler's own methods without
    // deadlock. running() is still false at this point, and stays false if the hook throws.
    if (on_run) on_run(*this);
    {
      // The block releases the lock before the switch, where the waiting scripts lock the same
      // non-recursive mutex again.
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = true;
      changed_.notify_all();
    }
    switch (script_) {
      case Script::kFail:
        throw std::runtime_error("the port broke");
      case Script::kTestDone:
        throw TestDone();
      case Script::kHang: {
        int old_state;
        // The wait below is a cancellation point. With cancellation disabled, a pthread_cancel
        // stays pending and does not end the thread there.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
        std::unique_lock<std::mutex> lock(mutex_);
        // Only released_ counts: Shutdown wakes this wait as well, but the predicate is still
        // false and the thread goes back to sleep.
        changed_.wait(lock, [this] { return released_; });
        return;
      }
      case Script::kUntilShutdown: {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before sleeping, so Run returns at once when Shutdown came
        // first.
        changed_.wait(lock, [this] { return shutdown_; });
        return;
      }
    }
  }

  void Shutdown() override {
    // The hook runs before the flag is set and without the lock: inside it shut_down() is still
    // false on a first call, and a Run waiting for Shutdown has not yet been let go.
    if (on_shutdown) on_shutdown();
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
    // Wakes all waiters, because Run and WaitUntilRunning can wait on the same condition variable
    // for different flags.
    changed_.notify_all();
  }

  // Lets a hanging Run return.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Returns false when the time runs out before Run has set its flag, and true at once when it was
  // set earlier, even if Run has ended since.
  bool WaitUntilRunning(long milliseconds = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return running_; });
  }
  // Tells that Run has started, not that it is still active, as the flag stays set after Run
  // returns or throws.
  bool running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }
  bool shut_down() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shutdown_;
  }

  // Never called by the agent.
  void Handle(const gateway_protocol::MessageHeader&, const gateway_protocol::InterruptPayload&,
              gateway_protocol::UnsentData&) override {}
  void Handle(const gateway_protocol::MessageHeader&, const gateway_protocol::ShutdownPayload&,
              gateway_protocol::UnsentData&) override {}
  void Handle(const gateway_protocol::MessageHeader&,
              const gateway_protocol::ParentDeviceInfoPayload&,
              gateway_protocol::UnsentData&) override {}
  void Handle(const gateway_protocol::MessageHeader&,
              const gateway_protocol::ParentDeviceLoggingRequestPayload&,
              gateway_protocol::UnsentData&) override {}
  gateway_protocol::TimeInfoReplyPayload Handle(const gateway_protocol::MessageHeader&,
                                                const gateway_protocol::TimeInfoRequestPayload&,
                                                gateway_protocol::UnsentData&) override {
    // The return type demands a value, so an empty reply is given.
    return {};
  }
  gateway_protocol::ChildNumberListReplyPayload Handle(
      const gateway_protocol::MessageHeader&,
      const gateway_protocol::ChildNumberListRequestPayload&,
      gateway_protocol::UnsentData&) override {
    return {};
  }
  gateway_protocol::ChildDeviceConfigReplyPayload Handle(
      const gateway_protocol::MessageHeader&,
      const gateway_protocol::ChildDeviceConfigRequestPayload&,
      gateway_protocol::UnsentData&) override {
    return {};
  }
  void Handle(const gateway_protocol::MessageHeader&,
              const gateway_protocol::ParentDeviceAcceptedChildDeviceConfigPayload&,
              gateway_protocol::UnsentData&) override {}
  void Handle(const gateway_protocol::MessageHeader&,
              const gateway_protocol::ChildDeviceAcceptedConfigPayload&,
              gateway_protocol::UnsentData&) override {}
  void Handle(const gateway_protocol::MessageHeader&,
              const gateway_protocol::ChildDeviceJoinedPayload&,
              gateway_protocol::UnsentData&) override {}
  void Handle(const gateway_protocol::MessageHeader&,
              const gateway_protocol::ChildDeviceOfflinedPayload&,
              gateway_protocol::UnsentData&) override {}
  void Handle(const gateway_protocol::MessageHeader&,
              const gateway_protocol::ChildDeviceErrorPayload&,
              gateway_protocol::UnsentData&) override {}
  void Handle(const gateway_protocol::MessageHeader&,
              const gateway_protocol::ChildDeviceLoggingRequestPayload&,
              gateway_protocol::UnsentData&) override {}
  void Handle(const gateway_protocol::MessageHeader&,
              const gateway_protocol::ChildDeviceStatePayload&,
              gateway_protocol::UnsentData&) override {}
  void Prepare(const gateway_protocol::MessageHeader&, const gateway_protocol::SensorDataPayload&,
               gateway_protocol::UnsentData&) override {}
  void Handle(const gateway_protocol::MessageHeader&,
              const gateway_protocol::SensorDataPayload&) override {}

 private:
  // Fixed at construction, so Run reads it without the lock.
  const Script script_;
  std::mutex mutex_;  // guards the flags below
  std::condition_variable changed_;
  bool running_ = false;
  bool shutdown_ = false;
  bool released_ = false;
};

}  // namespace tessaro_sensor_agent
