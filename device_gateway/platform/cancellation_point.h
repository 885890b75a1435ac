// Internal to the System layer. A thread cancellation unwinds from inside a
// system call and skips the epilogues of the frames it leaves. Under
// AddressSanitizer their red zones would stay poisoned and trip later calls
// in the same thread. A CancellationPoint gives the operation's frame a
// landing pad, where the sanitizer clears the stack while the frames below
// it (the C library's) are still clean. Costs nothing on the normal path.
#pragma once

namespace tessaro_sensor_agent {

class CancellationPoint {
 public:
  CancellationPoint() = default;
  CancellationPoint(const CancellationPoint&) = delete;
  CancellationPoint& operator=(const CancellationPoint&) = delete;
  // Not empty, so that the compiler keeps the landing pad.
  ~CancellationPoint() { asm volatile("" ::: "memory"); }
};

}  // namespace tessaro_sensor_agent
