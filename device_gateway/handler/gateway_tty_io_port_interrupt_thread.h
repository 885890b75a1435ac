// GatewayTtyIOPortInterruptThread ("intr-th"): raises the interrupt line
// (RTS) to the parent device when the agent has something to announce (a
// child configuration waiting to be fetched, or a shutdown) and the handler
// is idle, so that the parent device comes and asks.
//
// Threads: its own body; the gateway thread marks the handler busy (which
// also lowers the line) and idle around every message operation; the
// supervisor thread requests the shutdown announcement. Three mutexes, each
// held only for its short section and never two at once: the request mutex
// (interrupt request), the busy mutex (busy flag) and the line mutex (line
// state and every SetInterrupt call on the port).
#pragma once

#include <memory>

#include "device_gateway/platform/pthread_condition_variable.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/process/helper_thread.h"

namespace tessaro_sensor_agent {

namespace gateway_protocol {
class GatewayTtyIOPort;
}  // namespace gateway_protocol

class ChildDeviceSet;

class GatewayTtyIOPortInterruptThread final : public HelperThread {
 public:
  // How long one wait for a request lasts before the pending
  // configurations are looked at.
  static constexpr long long kPollMilliseconds = 1000;

  enum class LineState : int { kUnknown = 0, kRaised = 1, kLowered = 2 };

  // A null child device set never has a pending configuration.
  GatewayTtyIOPortInterruptThread(ChildDeviceSet* child_device_set,
                                  std::shared_ptr<gateway_protocol::GatewayTtyIOPort> port);
  ~GatewayTtyIOPortInterruptThread() override;

  // Gateway thread, at the start of every message operation: busy, and the
  // line lowered (SetInterrupt(false) unless it is lowered already).
  void MarkBusy();
  // Gateway thread, when the handler is idle again: wakes the thread.
  void MarkIdle();
  // Supervisor thread: announce the shutdown at the next idle moment.
  void RequestInterrupt();

  bool busy();
  LineState line_state();

 protected:
  void DoExecute() override;

 private:
  // Returns once an interrupt is requested or a configuration is pending.
  void WaitForRequestOrPendingConfig();
  // Up to kPollMilliseconds; true once an interrupt is requested.
  bool WaitForRequest();
  void WaitWhileBusy();
  // Raises or lowers the line unless it is so already.
  void SetLine(LineState state);
  bool TakeInterruptRequest();
  bool HasPendingConfig();

  ChildDeviceSet* const child_device_set_;
  const std::shared_ptr<gateway_protocol::GatewayTtyIOPort> port_;

  PthreadMutexProcessPrivate request_mutex_;  // guards interrupt_request_
  PthreadConditionVariableProcessPrivate request_condition_;
  bool interrupt_request_ = false;

  PthreadMutexProcessPrivate busy_mutex_;  // guards busy_
  PthreadConditionVariableProcessPrivate busy_condition_;
  // Set from creation until the initialisation sequence has ended, and
  // while a message operation runs.
  bool busy_ = true;

  PthreadMutexProcessPrivate line_mutex_;  // guards line_state_ and the port's SetInterrupt
  LineState line_state_ = LineState::kUnknown;
};

}  // namespace tessaro_sensor_agent
