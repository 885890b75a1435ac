#include "device_gateway/platform/service_manager_notice.h"

#include <systemd/sd-daemon.h>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

void NotifyServiceManagerReady() {
  // 0: keep NOTIFY_SOCKET, so that a later notice could still be sent.
  const int result = sd_notify(0, "READY=1");
  if (result > 0) {
    WriteLog(LogLevel::kDebug, "service manager notified: ready");
  } else if (result < 0) {
    WriteLog(LogLevel::kWarning, "failed to notify the service manager: errno=%d", -result);
  }
}

}  // namespace tessaro_sensor_agent
