// HelperThread: a thread that the gateway handler starts for one connection
// to the parent device and stops again. Stop cancels the thread (its waits
// and sleeps are cancellation points) and joins it; it may be called more
// than once, and the thread is joined exactly once. Start and Stop are
// called by the owner only, serialised by the owner's lock.
//
// RunHelperBody gives the bodies the same top: a cancellation is logged at
// INFO and goes on unwinding, every other exception is logged and ends the
// thread.
#pragma once

#include <functional>

#include "device_gateway/platform/pthread.h"
#include "device_gateway/platform/pthread_attribute.h"

namespace tessaro_sensor_agent {

class HelperThread : public BasicPthread {
 public:
  ~HelperThread() override;

  // Forks the thread (a null attribute is the default one).
  void Start(const PthreadAttribute* attribute);
  // Cancels the thread if it still runs and joins it, once. Throws what the
  // join throws (Interrupted, std::system_error).
  void Stop();

 protected:
  HelperThread() = default;
  // For destructors of subclasses, which must stop the thread before their
  // own members go: Stop with cancellation disabled, failures logged.
  void StopQuietly() noexcept;

 private:
  bool started_ = false;
  bool joined_ = false;
};

// Runs `body` and logs how it ended, under `location` (the body's
// signature text).
void RunHelperBody(const Pthread* thread, const char* location, const std::function<void()>& body);

}  // namespace tessaro_sensor_agent
