/*
 * Keeps one Runtime behind an atomic pointer, which GetSystem reads anew on each call, so a
 * replaced System takes effect at the next call. After Finalize the pointer is null again and a
 * new Initialize is accepted.
 */
#include "device_gateway/platform/runtime.h"

#include <stdexcept>

#include "device_gateway/platform/error.h"
#include "device_gateway/platform/linux_system.h"
#include "device_gateway/platform/pthread.h"

namespace tessaro_sensor_agent {
namespace {

// Written by Initialize and Finalize on the main thread, before and after
// the other threads live.
std::atomic<Runtime*> singleton{nullptr};

}  // namespace

Runtime* Runtime::Initialize(const std::string& program_name) {
  return Initialize(program_name, std::make_unique<LinuxSystem>());
}

Runtime* Runtime::Initialize(const std::string& program_name, std::unique_ptr<System> system) {
  if (singleton.load() != nullptr) {
    ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "runtime already initialized");
  }
  Runtime* runtime = new Runtime(program_name, std::move(system));
  // Published before the main thread is registered, so GetSystem already yields this runtime's
  // System while CreateMainThread runs.
  singleton.store(runtime);
  Pthread::CreateMainThread();
  return runtime;
}

// The pointer is cleared before the delete, so a GetSystem call made while the System is being
// destroyed gets the fallback.
void Runtime::Finalize() { delete singleton.exchange(nullptr); }

Runtime* Runtime::Singleton() { return singleton.load(std::memory_order_acquire); }

void Runtime::Interrupt() { MarkThreadInterrupted(); }

bool Runtime::IsInterrupted() { return IsThreadInterrupted(); }

Runtime::Runtime(std::string program_name, std::unique_ptr<System> system)
    : program_name_(std::move(program_name)), system_(system.release()) {}

Runtime::~Runtime() { delete system_.load(); }

std::unique_ptr<System> Runtime::ReplaceSystem(std::unique_ptr<System> system) {
  return std::unique_ptr<System>(system_.exchange(system.release(), std::memory_order_acq_rel));
}

System& GetSystem() {
  Runtime* runtime = Runtime::Singleton();
  if (runtime != nullptr) return runtime->system();
  static LinuxSystem fallback;
  return fallback;
}

}  // namespace tessaro_sensor_agent
