// Base of every class that owns an operating-system resource: such objects
// are moved or shared, never copied.
#pragma once

namespace tessaro_sensor_agent {

class NoCopy {
 public:
  NoCopy(const NoCopy&) = delete;
  NoCopy& operator=(const NoCopy&) = delete;

 protected:
  NoCopy() = default;
  ~NoCopy() = default;
};

}  // namespace tessaro_sensor_agent
