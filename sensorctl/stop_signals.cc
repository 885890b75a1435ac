/*
 * Blocks SIGINT and SIGTERM on construction, so that they stay pending until Wait takes one, and
 * puts the earlier mask back on destruction.
 */
#include "sensorctl/stop_signals.h"

#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent::sensorctl {

StopSignals::StopSignals() {
  set_.Add(StandardSignal::kInt).Add(StandardSignal::kTerm);
  // The earlier mask is kept whole, so a signal that was already blocked before stays blocked
  // after the destructor.
  previous_mask_ = GetSystem().SetSignalMask(SignalMaskHow::kBlock, set_);
}

StopSignals::~StopSignals() {
  try {
    GetSystem().SetSignalMask(SignalMaskHow::kSet, previous_mask_);
  } catch (...) {
    // The process is ending its monitor; a mask left blocked harms nothing.
  }
}

int StopSignals::Wait(std::chrono::milliseconds timeout) {
  SignalInfo info;
  // No signal has the number 0, so 0 can stand for a timeout.
  if (!GetSystem().WaitSignal(set_, TimeSpec::FromMilliseconds(timeout.count()), info)) return 0;
  return info.signal_number();
}

void StopSignals::RequestStop() {
  System& system = GetSystem();
  system.KillProcess(system.GetProcessId(), StandardSignal::kTerm);
}

}  // namespace tessaro_sensor_agent::sensorctl
