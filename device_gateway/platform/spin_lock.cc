/*
 * Wraps pthread_spinlock_t and handles the error numbers that the pthread calls return instead of
 * setting errno. Lock, TryLock and Unlock turn them into exceptions; the destructor only logs,
 * since an exception leaving it would end the program.
 */
#include "device_gateway/platform/spin_lock.h"

#include <cerrno>
#include <cstdlib>

#include "device_gateway/platform/error.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

SpinLock::SpinLock() {
  int error_number = pthread_spin_init(&lock_, PTHREAD_PROCESS_PRIVATE);
  if (error_number != 0) {
    WriteLog(LogLevel::kCrit, "'%s' failed: errno=%d", __PRETTY_FUNCTION__, error_number);
    std::abort();
  }
}

SpinLock::~SpinLock() {
  int error_number = pthread_spin_destroy(&lock_);
  if (error_number != 0) {
    WriteLog(LogLevel::kErr, "'%s' failed: errno=%d", __PRETTY_FUNCTION__, error_number);
  }
}

void SpinLock::Lock() {
  int error_number = pthread_spin_lock(&lock_);
  if (error_number != 0) ThrowSystemError(error_number, __PRETTY_FUNCTION__);
}

bool SpinLock::TryLock() {
  int error_number = pthread_spin_trylock(&lock_);
  // Tested before the general case because a held lock is an expected answer: EBUSY gives false, 0
  // gives true, and anything else throws.
  if (error_number == EBUSY) return false;
  if (error_number != 0) ThrowSystemError(error_number, __PRETTY_FUNCTION__);
  return true;
}

void SpinLock::Unlock() {
  int error_number = pthread_spin_unlock(&lock_);
  if (error_number != 0) ThrowSystemError(error_number, __PRETTY_FUNCTION__);
}

}  // namespace tessaro_sensor_agent
