/*
 * Asks process 1, or the service manager through the exit status, for a reboot, and repeats the
 * request in an endless loop. DetectRebootPath picks the way once, Describe puts it into the log,
 * and Request carries it out on each round. A request that throws std::system_error is repeated
 * after a short sleep, one that was sent after a long one.
 */
#include "device_gateway/process/reboot_request.h"

#include <system_error>

#include "device_gateway/platform/exit_status.h"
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

const char* Describe(RebootPath path) {
  switch (path) {
    case RebootPath::kServiceExitStatus:
      return "systemd service: exit with status 9 for the unit's FailureAction=reboot";
    case RebootPath::kSystemdSignal:
      return "systemd, not started as its service: SIGINT to process 1 (ctrl-alt-del.target)";
    case RebootPath::kInitSignal:
      // Leaves the switch for the final return, so a value outside the enumerators gets a text as
      // well.
      break;
  }
  return "init other than systemd: SIGTERM to process 1";
}

// One request by `path`; throws std::system_error when a signal cannot be
// sent.
void Request(RebootPath path) {
  switch (path) {
    case RebootPath::kServiceExitStatus:
      GetSystem().ExitProcess(ExitStatusToInt(ExitStatus::kRebootRequested));
      return;
    case RebootPath::kSystemdSignal:
      GetSystem().KillProcess(kInitProcessId, StandardSignal::kInt);
      return;
    case RebootPath::kInitSignal:
      GetSystem().KillProcess(kInitProcessId, StandardSignal::kTerm);
      return;
  }
}

}  // namespace

RebootPath DetectRebootPath() {
  System& system = GetSystem();
  if (!system.IsInitSystemd()) return RebootPath::kInitSignal;
  const auto notify_socket = system.GetEnvironment("NOTIFY_SOCKET");
  // An empty NOTIFY_SOCKET counts as unset: under systemd, NOTIFY_SOCKET="" leads to SIGINT, while
  // any non-empty value leads to the exit status.
  return notify_socket && !notify_socket->empty() ? RebootPath::kServiceExitStatus
                                                  : RebootPath::kSystemdSignal;
}

void RequestSystemRebootForever() {
  // Decided before the loop, so retries keep to the same path even if the environment changes.
  const RebootPath path = DetectRebootPath();
  WriteLog(LogLevel::kNotice, "reboot request: %s", Describe(path));
  for (;;) {
    WriteLog(LogLevel::kNotice, "try to request to reboot system");
    try {
      // Returning without an exception means that the signal was sent, not that the system is
      // going down.
      Request(path);
    } catch (const std::system_error& e) {
      WriteLog(LogLevel::kCrit, "failed to request to reboot system: %s", e.what());
      // With a failure at second 0 the next try comes at second 1; the continue skips the 600
      // second wait that follows a sent request.
      SleepSeconds(kRebootRequestRetrySeconds);
      continue;
    }
    // A system that has not rebooted by now missed or ignored the request.
    SleepSeconds(kRebootRequestIntervalSeconds);
  }
}

}  // namespace tessaro_sensor_agent
