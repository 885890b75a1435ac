// A named POSIX thread with a state machine:
//
//   Created --Fork--> Running --DoExecute returns / exit--> Finished
//                     Running --Cancel--> Cancelling --unwound--> Cancelled
//                     Running --Interrupted escapes DoExecute--> Interrupted
//                     Running --DoExit--> Exiting --unwound--> Finished
//
// A subclass supplies the native handle and the body (DoExecute); its owner
// forks it once, may cancel it, and joins or detaches it before destroying
// it. The state is guarded by a spin lock and may be read from any thread;
// the name is set before Fork and read-only afterwards. The registry keeps
// the main thread (registered by Runtime::Initialize) and the calling
// thread's object (thread-local).
#pragma once

#include <pthread.h>

#include <string>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/pthread_attribute.h"
#include "device_gateway/platform/signal.h"
#include "device_gateway/platform/spin_lock.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

enum class PthreadState : unsigned {
  kCreated = 0,
  kRunning = 1,
  kExiting = 2,
  kFinished = 3,
  kCancelling = 4,
  kCancelled = 5,
  kInterrupted = 6,
};

class Pthread : private NoCopy {
 public:
  virtual ~Pthread();

  virtual pthread_t& GetHandle() = 0;
  virtual const pthread_t& GetHandle() const = 0;

  // Starts the thread (a null attribute is the default one). A thread that
  // was already forked throws std::logic_error "...: thread has been already
  // forked". The state is Running from here on, so a Cancel right after Fork
  // is never lost.
  virtual void Fork(const PthreadAttribute* attribute = nullptr);
  // Only while Running: state Cancelling, then the native cancellation.
  virtual void Cancel();
  virtual void Detach();
  virtual void Join();
  // Deadline on the real-time clock; false on time-out.
  virtual bool Join(const TimeSpec& deadline);
  // False while the thread still runs.
  virtual bool TryJoin();
  virtual bool EqualsTo(const Pthread& other) const;
  virtual void set_name(std::string name);
  virtual const std::string& name() const;
  // Gives the name, cut to 15 characters, to the operating system; an empty
  // name throws std::invalid_argument "invalid thread name".
  virtual void ExportName();
  virtual void ImportName();
  // The signal mask and signal waits of the calling thread.
  virtual SignalSet SetSignalMask(SignalMaskHow how, const SignalSet& set);
  virtual int Wait(const SignalSet& set, SignalInfo& info);
  // Relative time-out; false when it expired.
  virtual bool Wait(const SignalSet& set, const TimeSpec& timeout, SignalInfo& info);
  virtual void Kill(StandardSignal signal);
  // Signal 0 only tests that the thread exists.
  virtual void Kill(int signal);

  // The thread entry: runs DoExecute and records how it ended.
  void Execute();
  void SetState(PthreadState state);
  PthreadState GetState() const;

  // Registers the calling thread as the main thread, once.
  static void CreateMainThread();
  // Throw std::logic_error "...: main thread missing" / "...: current thread
  // missing" when there is none.
  static Pthread& GetMainThread();
  static Pthread& GetCurrentThread();
  // The calling thread's object, or null (for logging).
  static Pthread* FindCurrentThread() noexcept;

 protected:
  Pthread() = default;
  virtual void DoExecute() = 0;
  // Ends the calling thread (state Exiting, then Finished).
  virtual void DoExit();
  virtual void DoYield();

 private:
  // Sets the state and returns the one before.
  PthreadState ExchangeState(PthreadState state);

  mutable SpinLock state_lock_;
  PthreadState state_ = PthreadState::kCreated;  // guarded by state_lock_
  std::string name_;
};

// A Pthread that keeps its own handle; subclasses supply DoExecute.
class BasicPthread : public Pthread {
 public:
  pthread_t& GetHandle() override { return handle_; }
  const pthread_t& GetHandle() const override { return handle_; }

 private:
  pthread_t handle_{};
};

}  // namespace tessaro_sensor_agent
