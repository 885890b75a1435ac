/*
 * Forwards condition variable operations to GetSystem() with the native handles of the variable
 * and the mutex. The process-private kind owns its native object and remembers whether Init
 * succeeded.
 */
#include "device_gateway/platform/pthread_condition_variable.h"

#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {

PthreadConditionVariable::~PthreadConditionVariable() = default;

void PthreadConditionVariable::Signal() { GetSystem().SignalConditionVariable(GetHandle()); }

void PthreadConditionVariable::Broadcast() { GetSystem().BroadcastConditionVariable(GetHandle()); }

// The caller must hold `mutex`. POSIX allows spurious wake-ups, so the awaited condition has to be
// tested again in a loop.
void PthreadConditionVariable::Wait(PthreadMutex& mutex) {
  GetSystem().WaitConditionVariable(GetHandle(), mutex.GetHandle());
}

bool PthreadConditionVariable::Wait(PthreadMutex& mutex, const TimeSpec& deadline) {
  return GetSystem().WaitConditionVariable(GetHandle(), mutex.GetHandle(), deadline);
}

PthreadConditionVariableProcessPrivate::~PthreadConditionVariableProcessPrivate() {
  if (initialised_) GetSystem().DestroyConditionVariable(&condition_);
}

void PthreadConditionVariableProcessPrivate::Init(
    const PthreadConditionVariableAttribute* attribute) {
  // A repeated Init keeps the existing object and ignores the new attribute.
  if (initialised_) return;
  GetSystem().InitConditionVariable(&condition_,
                                    attribute == nullptr ? nullptr : attribute->native());
  // Set last: if the initialisation throws, the destructor skips the destroy and Init can be
  // called again.
  initialised_ = true;
}

}  // namespace tessaro_sensor_agent
