// The process-wide runtime: the program name and the System every part of
// the agent calls through. main creates it once (Initialize) after option
// parsing and the daemon step, and removes it last (Finalize); creating it
// registers the calling thread as the main Pthread.
//
// Test seam: ReplaceSystem swaps the System; ScopedSystem and
// ScopedFakeSystem (scoped_system.h) do that for the life of a scope. Swap
// only while no other thread uses the System.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class System;

class Runtime : private NoCopy {
 public:
  // Creates the runtime with a LinuxSystem, or with `system` when given.
  // A second call throws std::logic_error.
  static Runtime* Initialize(const std::string& program_name);
  static Runtime* Initialize(const std::string& program_name, std::unique_ptr<System> system);
  // Deletes the System and the runtime; nothing when there is none.
  static void Finalize();
  // Null before Initialize and after Finalize.
  static Runtime* Singleton();

  // The calling thread's interruption mark (thread-local, never cleared).
  static void Interrupt();
  static bool IsInterrupted();

  System& system() const { return *system_.load(std::memory_order_acquire); }
  const std::string& program_name() const { return program_name_; }

  // Installs `system` and hands back the one it replaces.
  std::unique_ptr<System> ReplaceSystem(std::unique_ptr<System> system);

 private:
  Runtime(std::string program_name, std::unique_ptr<System> system);
  ~Runtime();

  std::string program_name_;
  // Owned; swapped only by tests, while no other thread uses it.
  std::atomic<System*> system_;
};

// The runtime's System; without a runtime (unit tests of single parts), a
// process-wide LinuxSystem.
System& GetSystem();

}  // namespace tessaro_sensor_agent
