/*
 * Starts a helper thread and ends it by cancel and join, at most once, with a variant that logs a
 * failure instead of throwing.
 */
#include "device_gateway/helper_thread.h"

#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {

HelperThread::~HelperThread() = default;

void HelperThread::Start(const PthreadAttribute* attribute) {
  Fork(attribute);
  started_ = true;
}

void HelperThread::Stop() {
  if (!started_ || joined_) return;
  Cancel();
  Join();
  joined_ = true;
}

void HelperThread::StopQuietly() noexcept {
  System& system = GetSystem();
  // Joining is a cancellation point, so a cancel of the calling thread could otherwise unwind out
  // of this noexcept function.
  const bool cancel_enabled = system.SetCancelState(false);
  try {
    Stop();
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, "failed to stop thread '%s': %s", name().c_str(), e.what());
  }
  system.SetCancelState(cancel_enabled);
}

}  // namespace tessaro_sensor_agent
