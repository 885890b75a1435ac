// Wrappers of the native attribute objects of threads, mutexes and condition
// variables. Each is owned by one thread while it is filled in.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

class PthreadAttribute : private NoCopy {
 public:
  PthreadAttribute();                 // throws "pthread_attr_init(3)"
  ~PthreadAttribute();                // a failure logs and aborts
  void set_stack_size(size_t bytes);  // throws "pthread_attr_setstacksize(3)"
  size_t stack_size() const;          // a failure logs and aborts
  pthread_attr_t* native() { return &attribute_; }
  const pthread_attr_t* native() const { return &attribute_; }

 private:
  pthread_attr_t attribute_;
};

class PthreadMutexAttribute : private NoCopy {
 public:
  PthreadMutexAttribute();   // throws "pthread_mutexattr_init(3)"
  ~PthreadMutexAttribute();  // a failure logs and aborts
  pthread_mutexattr_t* native() { return &attribute_; }
  const pthread_mutexattr_t* native() const { return &attribute_; }

 private:
  pthread_mutexattr_t attribute_;
};

class PthreadConditionVariableAttribute : private NoCopy {
 public:
  PthreadConditionVariableAttribute();   // throws "pthread_condattr_init(3)"
  ~PthreadConditionVariableAttribute();  // a failure logs and aborts
  // The clock of timed waits (real time by default); throws
  // "pthread_condattr_setclock(3)".
  void SetClock(ClockId clock);
  pthread_condattr_t* native() { return &attribute_; }
  const pthread_condattr_t* native() const { return &attribute_; }

 private:
  pthread_condattr_t attribute_;
};

}  // namespace tessaro_sensor_agent
