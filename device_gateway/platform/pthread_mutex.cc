/*
 * Forwards each mutex operation to the System that GetSystem returns at the moment of the call,
 * with the native handle that the derived class supplies. The process-private class adds set-up
 * and tear-down of its own storage, and the guard gives the lock back when its scope ends.
 */
#include "device_gateway/platform/pthread_mutex.h"

#include <exception>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {

PthreadMutex::~PthreadMutex() = default;

void PthreadMutex::Lock() { GetSystem().LockMutex(GetHandle()); }

bool PthreadMutex::Lock(const TimeSpec& deadline) {
  return GetSystem().LockMutex(GetHandle(), deadline);
}

bool PthreadMutex::TryLock() { return GetSystem().TryLockMutex(GetHandle()); }

void PthreadMutex::Unlock() { GetSystem().UnlockMutex(GetHandle()); }

int PthreadMutex::SetPriorityCeiling(int ceiling) {
  return GetSystem().SetMutexPriorityCeiling(GetHandle(), ceiling);
}

int PthreadMutex::GetPriorityCeiling() const {
  return GetSystem().GetMutexPriorityCeiling(GetHandle());
}

void PthreadMutex::MakeConsistent() { GetSystem().MakeMutexConsistent(GetHandle()); }

PthreadMutexProcessPrivate::~PthreadMutexProcessPrivate() {
  if (initialised_) GetSystem().DestroyMutex(&mutex_);
}

void PthreadMutexProcessPrivate::Init(const PthreadMutexAttribute* attribute) {
  if (initialised_) return;
  GetSystem().InitMutex(&mutex_, attribute == nullptr ? nullptr : attribute->native());
  // Set only after InitMutex returns, so when that throws, a later Init tries again and the
  // destructor leaves the mutex alone.
  initialised_ = true;
}

PthreadMutexGuard::~PthreadMutexGuard() {
  try {
    mutex_.Unlock();
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kErr, e, __PRETTY_FUNCTION__);
  }
}

}  // namespace tessaro_sensor_agent
