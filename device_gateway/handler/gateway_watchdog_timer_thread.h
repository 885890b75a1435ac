// GatewayWatchdogTimerThread ("wdt-th"): asks the system to reboot when the
// parent device has not asked for the time for an hour. The gateway thread
// arms and pushes the deadline forward with every time request (Feed); the
// watchdog thread looks at it once a minute and, once it has passed, enters
// the reboot request loop. The deadline is on the monotonic clock, so
// setting the wall clock does not trip it.
#pragma once

#include <cstdint>
#include <memory>

#include "device_gateway/gateway_protocol/link_counters.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/platform/time_spec.h"
#include "device_gateway/process/helper_thread.h"

namespace tessaro_sensor_agent {

class GatewayWatchdogTimerThread final : public HelperThread {
 public:
  // Seconds between two looks at the deadline.
  static constexpr int64_t kRoundSeconds = 60;
  // How long the parent device may go without asking for the time.
  static constexpr int64_t kDeadlineSeconds = 3600;
  static constexpr size_t kStackSize = 32768;

  // Counts its reboot request in `counters` when given.
  explicit GatewayWatchdogTimerThread(
      std::shared_ptr<gateway_protocol::LinkCounters> counters = nullptr);
  ~GatewayWatchdogTimerThread() override;

  // Gateway thread: deadline := now + kDeadlineSeconds (monotonic).
  void Feed();
  // The deadline; seconds -1 while not armed.
  TimeSpec deadline();

 protected:
  void DoExecute() override;

 private:
  // One look at the deadline; enters the reboot request loop once it has
  // passed.
  void CheckDeadline();

  const std::shared_ptr<gateway_protocol::LinkCounters> counters_;
  PthreadMutexProcessPrivate mutex_;  // guards deadline_
  TimeSpec deadline_{-1, 0};
};

}  // namespace tessaro_sensor_agent
