/*
 * Swaps a System into the runtime and keeps the replaced one for the destructor; nested scopes
 * work because each restores what it found.
 */
#include "device_gateway/platform/scoped_system.h"

#include "device_gateway/platform/linux_system.h"
#include "device_gateway/platform/runtime.h"

namespace tessaro_sensor_agent {

ScopedSystem::ScopedSystem(std::unique_ptr<System> system) {
  Runtime* runtime = Runtime::Singleton();
  if (runtime == nullptr) {
    runtime = Runtime::Initialize("test", std::make_unique<LinuxSystem>());
    created_runtime_ = true;
  }
  previous_ = runtime->ReplaceSystem(std::move(system));
}

ScopedSystem::~ScopedSystem() {
  Runtime* runtime = Runtime::Singleton();
  if (runtime == nullptr) return;
  // The installed System is deleted here; the one before comes back.
  runtime->ReplaceSystem(std::move(previous_));
  // Runs after the swap back, so Finalize deletes the LinuxSystem created above together with the
  // runtime.
  if (created_runtime_) Runtime::Finalize();
}

}  // namespace tessaro_sensor_agent
