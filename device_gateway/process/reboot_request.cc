#include "device_gateway/process/reboot_request.h"

#include <system_error>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/signal.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {
namespace {

constexpr pid_t kInitProcessId = 1;

void SleepSeconds(unsigned int seconds) {
  GetSystem().Sleep(ClockId::kMonotonic, false, TimeSpec{static_cast<int64_t>(seconds), 0});
}

}  // namespace

void RequestSystemRebootForever() {
  for (;;) {
    WriteLog(LogLevel::kNotice, "try to request to reboot system");
    try {
      GetSystem().KillProcess(kInitProcessId, StandardSignal::kTerm);
    } catch (const std::system_error& e) {
      WriteLog(LogLevel::kCrit, "failed to request to reboot system: %s", e.what());
      SleepSeconds(kRebootRequestRetrySeconds);
      continue;
    }
    // A system that has not rebooted by now missed or ignored the request.
    SleepSeconds(kRebootRequestIntervalSeconds);
  }
}

}  // namespace tessaro_sensor_agent
