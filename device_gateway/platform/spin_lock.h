// A process-private native spin lock, for short critical sections that never
// block (the state of a Pthread). Any thread may use it.
#pragma once

#include <pthread.h>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class SpinLock : private NoCopy {
 public:
  // A failed initialisation logs and aborts.
  SpinLock();
  ~SpinLock();
  // Failures throw std::system_error whose text is the operation's signature.
  void Lock();
  bool TryLock();  // false when the lock is held elsewhere
  void Unlock();

 private:
  pthread_spinlock_t lock_;
};

// Holds a SpinLock for the life of the object.
class SpinLockGuard : private NoCopy {
 public:
  explicit SpinLockGuard(SpinLock& lock) : lock_(lock) { lock_.Lock(); }
  ~SpinLockGuard() { lock_.Unlock(); }

 private:
  SpinLock& lock_;
};

}  // namespace tessaro_sensor_agent
