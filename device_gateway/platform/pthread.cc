/*
 * Tracks the life of a thread in a locked state while the native work goes through GetSystem().
 * Fork publishes Running and creates the thread; Execute, on the new thread, registers the object,
 * runs DoExecute and turns the way it ended into a final state. Cancel and DoExit only set an
 * intermediate state, which Execute reads during the unwinding to choose that final one. The state
 * lock is released before each system call. CreateMainThread has to run before GetMainThread, and
 * it also makes its caller's object the current one.
 */
#include "device_gateway/platform/pthread.h"

#include <cxxabi.h>

#include <atomic>
#include <stdexcept>

#include "device_gateway/platform/error.h"
#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {
namespace {

// The process's first registered thread; it stands for the thread that runs
// main and is never destroyed.
class MainThread final : public Pthread {
 public:
  // The handle is taken from the calling thread, so this must be constructed on the main thread.
  // Starting at Running makes a later Fork throw.
  MainThread() : handle_(pthread_self()) { SetState(PthreadState::kRunning); }
  pthread_t& GetHandle() override { return handle_; }
  const pthread_t& GetHandle() const override { return handle_; }
  void Detach() override { ThrowNotDetachable(); }
  void Join() override { ThrowNotDetachable(); }
  bool Join(const TimeSpec&) override { ThrowNotDetachable(); }

 protected:
  void DoExecute() override {}

 private:
  [[noreturn]] static void ThrowNotDetachable() {
    throw std::logic_error("main thread is not detachable");
  }

  pthread_t handle_;
};

// Written once at start-up, before other threads exist.
std::atomic<Pthread*> main_thread{nullptr};
// Set by Execute and CreateMainThread; stays null in a thread started any other way.
thread_local Pthread* current_thread = nullptr;

}  // namespace

Pthread::~Pthread() = default;

void Pthread::Fork(const PthreadAttribute* attribute) {
  {
    SpinLockGuard guard(state_lock_);
    // Test and change share one lock, so of two concurrent Fork calls one throws. A finished
    // thread cannot be forked again either.
    if (state_ != PthreadState::kCreated) {
      ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "thread has been already forked");
    }
    state_ = PthreadState::kRunning;
  }
  try {
    GetSystem().CreateThread(&GetHandle(), attribute == nullptr ? nullptr : attribute->native(),
                             *this);
  } catch (...) {
    // No thread was created, so going back to Created lets the owner try Fork again.
    SetState(PthreadState::kCreated);
    throw;
  }
}

// A thread cancellation unwinds as a foreign exception without an object, so
// the catch of abi::__forced_unwind binds a reference to null by design.
__attribute__((no_sanitize("null"))) void Pthread::Execute() {
  // Set before the body runs, so that DoExecute and everything it calls can find this object.
  current_thread = this;
  {
    // Fork already moved a forked thread to Running (or on to Cancelling).
    SpinLockGuard guard(state_lock_);
    // Overwriting a Cancelling set by an early Cancel would make the unwinding below end as
    // Finished instead of Cancelled.
    if (state_ == PthreadState::kCreated) state_ = PthreadState::kRunning;
  }
  try {
    DoExecute();
    // Replaces Cancelling too: a body that returns before the cancellation takes effect ends as
    // Finished.
    SetState(PthreadState::kFinished);
  } catch (abi::__forced_unwind&) {
    PthreadState old_state = GetState();
    if (old_state == PthreadState::kCancelling) {
      SetState(PthreadState::kCancelled);
    } else {
      SetState(PthreadState::kFinished);
      // Running (a direct pthread_exit in the body) and Exiting (DoExit) are the expected origins;
      // any other state is logged by number.
      if (old_state != PthreadState::kRunning && old_state != PthreadState::kExiting) {
        WriteLog(this, LogLevel::kErr, "wrong state transition: %u",
                 static_cast<unsigned>(old_state));
      }
    }
    // The C library ends the process if a forced unwind is caught and not rethrown.
    throw;
  } catch (const Interrupted&) {
    // Interrupted is a regular way to end and stops here. After a Cancel the state is still set to
    // Interrupted, but "wrong state transition: 4" is logged.
    PthreadState old_state = ExchangeState(PthreadState::kInterrupted);
    if (old_state != PthreadState::kRunning) {
      WriteLog(this, LogLevel::kErr, "wrong state transition: %u",
               static_cast<unsigned>(old_state));
    }
  } catch (...) {
    SetState(PthreadState::kFinished);
    throw;
  }
}

void Pthread::Cancel() {
  {
    SpinLockGuard guard(state_lock_);
    // A thread not yet forked, already ended or already being cancelled is left alone, so a
    // repeated Cancel does nothing.
    if (state_ != PthreadState::kRunning) return;
    state_ = PthreadState::kCancelling;
  }
  GetSystem().CancelThread(GetHandle());
}

void Pthread::Detach() { GetSystem().DetachThread(GetHandle()); }

void Pthread::Join() { GetSystem().JoinThread(GetHandle()); }

bool Pthread::Join(const TimeSpec& deadline) {
  return GetSystem().JoinThread(GetHandle(), deadline);
}

bool Pthread::TryJoin() { return GetSystem().TryJoinThread(GetHandle()); }

bool Pthread::EqualsTo(const Pthread& other) const {
  return this == &other || pthread_equal(GetHandle(), other.GetHandle()) != 0;
}

void Pthread::set_name(std::string name) { name_ = std::move(name); }

const std::string& Pthread::name() const { return name_; }

void Pthread::ExportName() {
  const std::string& full_name = name();
  if (full_name.empty()) throw std::invalid_argument("invalid thread name");
  System& system = GetSystem();
  // With a limit of 15, a name of 20 characters is passed on as its first 15; name_ keeps all 20.
  std::string cut = full_name.substr(0, system.GetThreadNameLengthMax());
  system.SetThreadName(GetHandle(), cut.c_str());
}

void Pthread::ImportName() { set_name(GetSystem().GetThreadName(GetHandle())); }

SignalSet Pthread::SetSignalMask(SignalMaskHow how, const SignalSet& set) {
  return GetSystem().SetSignalMask(how, set);
}

int Pthread::Wait(const SignalSet& set, SignalInfo& info) {
  return GetSystem().WaitSignal(set, info);
}

bool Pthread::Wait(const SignalSet& set, const TimeSpec& timeout, SignalInfo& info) {
  return GetSystem().WaitSignal(set, timeout, info);
}

void Pthread::Kill(StandardSignal signal) { Kill(StandardSignalToSignalNumber(signal)); }

void Pthread::Kill(int signal) { GetSystem().KillThread(GetHandle(), signal); }

void Pthread::SetState(PthreadState state) { ExchangeState(state); }

PthreadState Pthread::GetState() const {
  SpinLockGuard guard(state_lock_);
  return state_;
}

// Read and write happen under one lock, so no other change can slip in between the returned state
// and the new one.
PthreadState Pthread::ExchangeState(PthreadState state) {
  SpinLockGuard guard(state_lock_);
  PthreadState old_state = state_;
  state_ = state;
  return old_state;
}

void Pthread::DoExit() {
  // Must come before pthread_exit, whose unwinding enters the handler in Execute that reads this
  // state.
  SetState(PthreadState::kExiting);
  pthread_exit(nullptr);
}

void Pthread::DoYield() { GetSystem().Yield(); }

void Pthread::CreateMainThread() {
  // A second call keeps the first registration, whichever thread makes it.
  if (main_thread.load() != nullptr) return;
  Pthread* thread = new MainThread();
  main_thread.store(thread);
  current_thread = thread;
}

Pthread& Pthread::GetMainThread() {
  Pthread* thread = main_thread.load();
  if (thread == nullptr) {
    ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "main thread missing");
  }
  return *thread;
}

Pthread& Pthread::GetCurrentThread() {
  if (current_thread == nullptr) {
    ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "current thread missing");
  }
  return *current_thread;
}

Pthread* Pthread::FindCurrentThread() noexcept { return current_thread; }

}  // namespace tessaro_sensor_agent
