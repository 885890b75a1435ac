// Mutexes over the runtime's System: blocking operations first run the
// operation check, so a thread being stopped leaves at its next lock; unlock
// and destroy never check, so clean-up can always release. Any thread may
// use a mutex; the owner initialises it once before sharing it.
#pragma once

#include <pthread.h>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/pthread_attribute.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

class PthreadMutex : private NoCopy {
 public:
  virtual ~PthreadMutex();
  virtual pthread_mutex_t* GetHandle() = 0;
  virtual const pthread_mutex_t* GetHandle() const = 0;
  virtual void Lock();
  // Deadline on the real-time clock; false on time-out.
  virtual bool Lock(const TimeSpec& deadline);
  // False when the mutex is held elsewhere.
  virtual bool TryLock();
  virtual void Unlock();
  // Returns the old ceiling.
  virtual int SetPriorityCeiling(int ceiling);
  virtual int GetPriorityCeiling() const;
  virtual void MakeConsistent();

 protected:
  PthreadMutex() = default;
};

class PthreadMutexProcessPrivate : public PthreadMutex {
 public:
  PthreadMutexProcessPrivate() = default;
  ~PthreadMutexProcessPrivate() override;
  // Initialises the mutex once (later calls do nothing); a null attribute is
  // the default one. Throws "pthread_mutex_init(3)".
  void Init(const PthreadMutexAttribute* attribute = nullptr);
  pthread_mutex_t* GetHandle() override { return &mutex_; }
  const pthread_mutex_t* GetHandle() const override { return &mutex_; }

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  bool initialised_ = false;
};

// Holds a mutex for the life of the object; an unlock failure is logged.
class PthreadMutexGuard : private NoCopy {
 public:
  explicit PthreadMutexGuard(PthreadMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~PthreadMutexGuard();

 private:
  PthreadMutex& mutex_;
};

}  // namespace tessaro_sensor_agent
