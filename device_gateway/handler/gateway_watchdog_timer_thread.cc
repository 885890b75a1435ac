/*
 * Keeps one monotonic deadline that Feed moves forward and a loop checks after each sleep. The two
 * sides share only that deadline, guarded by the mutex. Until the first Feed the deadline is
 * unarmed and a check just logs that the timer is ready, so no reboot can be requested before
 * then.
 */
#include "device_gateway/handler/gateway_watchdog_timer_thread.h"

#include <utility>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/process/reboot_request.h"

namespace tessaro_sensor_agent {
namespace {

constexpr const char* kLocation =
    "virtual void tessaro_sensor_agent::GatewayWatchdogTimerThread::DoExecute()";

bool IsArmed(const TimeSpec& deadline) { return deadline.seconds != -1; }

}  // namespace

GatewayWatchdogTimerThread::GatewayWatchdogTimerThread(
    std::shared_ptr<gateway_protocol::LinkCounters> counters)
    : counters_(std::move(counters)) {
  set_name("wdt-th");
  mutex_.Init();
}

GatewayWatchdogTimerThread::~GatewayWatchdogTimerThread() { StopQuietly(); }

void GatewayWatchdogTimerThread::Feed() {
  const TimeSpec now = GetCurrentTime(ClockId::kMonotonic);
  PthreadMutexGuard guard(mutex_);
  deadline_ = now + TimeSpec{kDeadlineSeconds, 0};
}

TimeSpec GatewayWatchdogTimerThread::deadline() {
  PthreadMutexGuard guard(mutex_);
  return deadline_;
}

void GatewayWatchdogTimerThread::DoExecute() {
  RunHelperBody(this, kLocation, [this] {
    ExportName();
    WriteLog(this, LogLevel::kDebug, "Start");
    for (;;) {
      GetSystem().Sleep(ClockId::kMonotonic, false, TimeSpec{kRoundSeconds, 0});
      CheckDeadline();
    }
  });
}

void GatewayWatchdogTimerThread::CheckDeadline() {
  // Works on a copy, so the mutex is not held while logging or requesting the reboot.
  const TimeSpec armed_deadline = deadline();
  if (!IsArmed(armed_deadline)) {
    WriteLog(LogLevel::kInfo, "watchdog timer is ready");
    return;
  }
  const TimeSpec now = GetCurrentTime(ClockId::kMonotonic);
  // A feed at 1000 s sets the deadline to 4600 s: a check at 4590 s logs 10 s remaining, and the
  // next one, at about 4650 s, expires. Expiry is thus noticed up to about one round late.
  if (armed_deadline < now) {
    WriteLog(LogLevel::kCrit, "watchdog timer has expired");
    // Counted first, because the next call enters the reboot request loop.
    if (counters_ != nullptr) gateway_protocol::Count(counters_->reboot_requests);
    RequestSystemRebootForever();
  }
  WriteLog(LogLevel::kInfo, "watchdog timer has not expired(remaining %ld sec)",
           static_cast<long>(armed_deadline.seconds - now.seconds));
}

}  // namespace tessaro_sensor_agent
