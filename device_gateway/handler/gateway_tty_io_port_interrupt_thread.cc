/*
 * Runs the loop that raises the interrupt line while the handler is idle. Each round waits until a
 * request is flagged or the device set reports a pending configuration, then until the busy flag
 * is clear, and then raises the line. Other threads reach the loop through two flags, each with
 * its own mutex and condition variable. The loop and MarkBusy both change the line through
 * SetLine, which leaves the port alone when the recorded state is already the wanted one.
 */
#include "device_gateway/handler/gateway_tty_io_port_interrupt_thread.h"

#include <utility>

#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/gateway_protocol/gateway_tty_io_port.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread_attribute.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {
namespace {

constexpr const char* kLocation =
    "virtual void tessaro_sensor_agent::GatewayTtyIOPortInterruptThread::DoExecute()";

// WaitForRequest takes its deadline from the monotonic clock, so the condition must use that clock
// too; on another clock the same deadline would mean a different moment.
void InitMonotonic(PthreadConditionVariableProcessPrivate& condition) {
  PthreadConditionVariableAttribute attribute;
  attribute.SetClock(ClockId::kMonotonic);
  condition.Init(&attribute);
}

}  // namespace

GatewayTtyIOPortInterruptThread::GatewayTtyIOPortInterruptThread(
    ChildDeviceSet* child_device_set, std::shared_ptr<gateway_protocol::GatewayTtyIOPort> port)
    : child_device_set_(child_device_set), port_(std::move(port)) {
  set_name("intr-th");
  request_mutex_.Init();
  InitMonotonic(request_condition_);
  busy_mutex_.Init();
  InitMonotonic(busy_condition_);
  line_mutex_.Init();
}

// Called in the body because members are destroyed right after it, and the loop uses the mutexes,
// the conditions and the port.
GatewayTtyIOPortInterruptThread::~GatewayTtyIOPortInterruptThread() { StopQuietly(); }

void GatewayTtyIOPortInterruptThread::MarkBusy() {
  {
    PthreadMutexGuard guard(busy_mutex_);
    busy_ = true;
  }
  SetLine(LineState::kLowered);
}

void GatewayTtyIOPortInterruptThread::MarkIdle() {
  PthreadMutexGuard guard(busy_mutex_);
  busy_ = false;
  busy_condition_.Broadcast();
}

void GatewayTtyIOPortInterruptThread::RequestInterrupt() {
  PthreadMutexGuard guard(request_mutex_);
  interrupt_request_ = true;
  request_condition_.Signal();
}

bool GatewayTtyIOPortInterruptThread::busy() {
  PthreadMutexGuard guard(busy_mutex_);
  return busy_;
}

GatewayTtyIOPortInterruptThread::LineState GatewayTtyIOPortInterruptThread::line_state() {
  PthreadMutexGuard guard(line_mutex_);
  return line_state_;
}

void GatewayTtyIOPortInterruptThread::DoExecute() {
  RunHelperBody(this, kLocation, [this] {
    ExportName();
    WriteLog(this, LogLevel::kDebug, "Start");
    for (;;) {
      WaitForRequestOrPendingConfig();
      WaitWhileBusy();
      if (TakeInterruptRequest()) {
        WriteLog(LogLevel::kDebug, "interrupt");
      } else if (HasPendingConfig()) {
        SetLine(LineState::kRaised);
        WriteLog(LogLevel::kDebug, "interrupt for child device configuration");
      }
    }
  });
}

void GatewayTtyIOPortInterruptThread::WaitForRequestOrPendingConfig() {
  for (;;) {
    if (WaitForRequest()) return;
    // The set's lock is taken only after the request mutex is released.
    WriteLog(LogLevel::kDebug, "no request");
    if (HasPendingConfig()) {
      WriteLog(LogLevel::kDebug, "a child device configuration is pending");
      return;
    }
  }
}

bool GatewayTtyIOPortInterruptThread::WaitForRequest() {
  PthreadMutexGuard guard(request_mutex_);
  // One deadline for the round: wake-ups, spurious ones too, go back to the
  // check without extending it.
  const TimeSpec deadline = GetDeadline(ClockId::kMonotonic, kPollMilliseconds);
  while (!interrupt_request_) {
    // When the wait gives up, the flag is read once more under the mutex, so a request set right
    // at the deadline still counts.
    if (!request_condition_.Wait(request_mutex_, deadline)) return interrupt_request_;
  }
  return true;
}

void GatewayTtyIOPortInterruptThread::WaitWhileBusy() {
  PthreadMutexGuard guard(busy_mutex_);
  while (busy_) busy_condition_.Wait(busy_mutex_);
}

// The request is cleared only once the line is up, so that a request is
// never lost to a failing SetInterrupt.
bool GatewayTtyIOPortInterruptThread::TakeInterruptRequest() {
  {
    PthreadMutexGuard guard(request_mutex_);
    if (!interrupt_request_) return false;
  }
  SetLine(LineState::kRaised);
  PthreadMutexGuard guard(request_mutex_);
  interrupt_request_ = false;
  return true;
}

void GatewayTtyIOPortInterruptThread::SetLine(LineState state) {
  PthreadMutexGuard guard(line_mutex_);
  if (line_state_ == state) return;
  // The state is recorded only after the port call returns. If that call throws, the old state
  // stays and the next SetLine tries again. The initial kUnknown matches neither wanted state, so
  // the first call reaches the port.
  port_->SetInterrupt(state == LineState::kRaised);
  line_state_ = state;
}

bool GatewayTtyIOPortInterruptThread::HasPendingConfig() {
  return child_device_set_ != nullptr && child_device_set_->HasPendingConfig();
}

}  // namespace tessaro_sensor_agent
