/*
 * Ties the life of native attribute objects to C++ objects and sorts their errors into two kinds.
 * Failures while setting up or changing an attribute throw to the caller; failures while
 * destroying or reading one are logged and abort the process.
 */
#include "device_gateway/platform/pthread_attribute.h"

#include <cstdlib>

#include "device_gateway/platform/error.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {
namespace {

// The pthread calls return their error number instead of setting errno, so it is passed in
// directly. `format` must hold exactly one int conversion.
void AbortOnError(int error_number, const char* format) {
  if (error_number == 0) return;
  WriteLog(LogLevel::kCrit, format, error_number);
  std::abort();
}

void ThrowOnError(int error_number, const char* text) {
  if (error_number != 0) ThrowSystemError(error_number, text);
}

}  // namespace

PthreadAttribute::PthreadAttribute() {
  // When this throws, the destructor does not run, so an attribute that was never initialised is
  // not destroyed.
  ThrowOnError(pthread_attr_init(&attribute_), "pthread_attr_init(3)");
}

PthreadAttribute::~PthreadAttribute() {
  AbortOnError(pthread_attr_destroy(&attribute_), "pthread_attr_destroy(3) failed: errno=%d");
}

void PthreadAttribute::set_stack_size(size_t bytes) {
  // POSIX rejects a size below PTHREAD_STACK_MIN with EINVAL, which surfaces here as an exception.
  ThrowOnError(pthread_attr_setstacksize(&attribute_, bytes), "pthread_attr_setstacksize(3)");
}

size_t PthreadAttribute::stack_size() const {
  size_t bytes = 0;
  AbortOnError(pthread_attr_getstacksize(&attribute_, &bytes),
               "pthread_attr_getstacksize(3) failed: errno=%d");
  return bytes;
}

PthreadMutexAttribute::PthreadMutexAttribute() {
  ThrowOnError(pthread_mutexattr_init(&attribute_), "pthread_mutexattr_init(3)");
}

PthreadMutexAttribute::~PthreadMutexAttribute() {
  AbortOnError(pthread_mutexattr_destroy(&attribute_),
               "pthread_mutexattr_destroy(3) failed: errno=%d");
}

PthreadConditionVariableAttribute::PthreadConditionVariableAttribute() {
  ThrowOnError(pthread_condattr_init(&attribute_), "pthread_condattr_init(3)");
}

PthreadConditionVariableAttribute::~PthreadConditionVariableAttribute() {
  AbortOnError(pthread_condattr_destroy(&attribute_),
               "pthread_condattr_destroy(3) failed: errno=%d");
}

void PthreadConditionVariableAttribute::SetClock(ClockId clock) {
  // Affects only condition variables initialised with this attribute afterwards.
  ThrowOnError(pthread_condattr_setclock(&attribute_, ClockIdToNative(clock)),
               "pthread_condattr_setclock(3)");
}

}  // namespace tessaro_sensor_agent
