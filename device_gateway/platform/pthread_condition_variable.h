// Condition variables over the runtime's System. Waits run the operation
// check first; signal, broadcast and destroy never check and never throw.
// Any thread may use one; the owner initialises it once before sharing it.
#pragma once

#include <pthread.h>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/pthread_attribute.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

class PthreadConditionVariable : private NoCopy {
 public:
  virtual ~PthreadConditionVariable();
  virtual pthread_cond_t* GetHandle() = 0;
  virtual const pthread_cond_t* GetHandle() const = 0;
  virtual void Signal();
  virtual void Broadcast();
  // `mutex` must be held by the caller.
  virtual void Wait(PthreadMutex& mutex);
  // Deadline on the clock set with SetClock; false on time-out.
  virtual bool Wait(PthreadMutex& mutex, const TimeSpec& deadline);

 protected:
  PthreadConditionVariable() = default;
};

class PthreadConditionVariableProcessPrivate : public PthreadConditionVariable {
 public:
  PthreadConditionVariableProcessPrivate() = default;
  ~PthreadConditionVariableProcessPrivate() override;
  // Initialises once (later calls do nothing); a null attribute is the
  // default one (real-time clock). Throws "pthread_cond_init(3)".
  void Init(const PthreadConditionVariableAttribute* attribute = nullptr);
  pthread_cond_t* GetHandle() override { return &condition_; }
  const pthread_cond_t* GetHandle() const override { return &condition_; }

 private:
  pthread_cond_t condition_ = PTHREAD_COND_INITIALIZER;
  bool initialised_ = false;
};

}  // namespace tessaro_sensor_agent
