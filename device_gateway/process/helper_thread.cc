/*
 * Starts, cancels and joins a helper thread, with two flags that make stopping repeatable, and
 * wraps thread bodies so that the way they end is logged.
 */
#include "device_gateway/process/helper_thread.h"

#include <cxxabi.h>

#include <exception>

#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {

HelperThread::~HelperThread() = default;

void HelperThread::Start(const PthreadAttribute* attribute) {
  Fork(attribute);
  // Set after Fork has returned: if Fork throws, Stop finds nothing to cancel or join.
  started_ = true;
}

void HelperThread::Stop() {
  if (!started_ || joined_) return;
  Cancel();
  Join();
  // If Join throws, this stays false and a later Stop cancels and joins again.
  joined_ = true;
}

void HelperThread::StopQuietly() noexcept {
  System& system = GetSystem();
  // A cancellation acted on during the join would unwind out of this noexcept function and
  // terminate the process, so it is held off until the old state is restored below.
  const bool cancel_enabled = system.SetCancelState(false);
  try {
    Stop();
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, "failed to stop thread '%s': %s", name().c_str(), e.what());
  }
  system.SetCancelState(cancel_enabled);
}

// A thread cancellation unwinds as a foreign exception without an object, so
// the catch of abi::__forced_unwind binds a reference to null by design.
__attribute__((no_sanitize("null"))) void RunHelperBody(const Pthread* thread, const char* location,
                                                        const std::function<void()>& body) {
  try {
    body();
  } catch (abi::__forced_unwind&) {
    WriteLogForcedUnwind(thread, LogLevel::kInfo, location);
    // The rethrow is required: the C library aborts the process when a cancellation's unwinding is
    // swallowed, which the catch (...) below would do.
    throw;
  } catch (const Interrupted& e) {
    WriteLog(thread, LogLevel::kInfo, e, location);
  } catch (const std::exception& e) {
    WriteLog(thread, LogLevel::kErr, e, location);
  } catch (...) {
    WriteLogUnknownException(thread, LogLevel::kCrit, location);
  }
}

}  // namespace tessaro_sensor_agent
