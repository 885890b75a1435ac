// Test seam: install a System for the life of a scope, then restore the one
// before. When no runtime exists, one is created for the scope (named
// "test") and removed again at its end. Use on the test's main thread, and
// join every thread that uses the System before the scope ends.
//
//   ScopedFakeSystem<MyFake> fake(constructor arguments...);
//   fake->now.seconds += 30;         // MyFake's own members
//   GetSystem().Sleep(5);            // reaches MyFake
#pragma once

#include <memory>
#include <utility>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {

class ScopedSystem : private NoCopy {
 public:
  explicit ScopedSystem(std::unique_ptr<System> system);
  ~ScopedSystem();

 private:
  bool created_runtime_ = false;
  std::unique_ptr<System> previous_;
};

// Constructs a FakeSystem, installs it, and gives typed access to it.
template <typename FakeSystem>
class ScopedFakeSystem : private NoCopy {
 public:
  template <typename... Args>
  explicit ScopedFakeSystem(Args&&... args)
      : fake_(new FakeSystem(std::forward<Args>(args)...)),
        installed_(std::unique_ptr<System>(fake_)) {}

  FakeSystem& operator*() const { return *fake_; }
  FakeSystem* operator->() const { return fake_; }
  FakeSystem& get() const { return *fake_; }

 private:
  FakeSystem* fake_;  // owned by the runtime while installed
  ScopedSystem installed_;
};

}  // namespace tessaro_sensor_agent
