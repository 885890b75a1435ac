// RandomSource: the simulator's deterministic pseudo-random numbers. A
// splitmix64 generator with its own small helpers, so that one seed gives the
// same numbers on every platform and compiler (the standard distributions do
// not promise that). Each user owns its own source; not shared between
// threads.
#pragma once

#include <cstdint>

namespace tessaro_sensor_agent::parent_device_sim {

class RandomSource {
 public:
  explicit RandomSource(uint64_t seed) : state_(seed) {}

  // A source for a separate purpose (one child, the fault injector ...), so
  // that drawing for one purpose never shifts the numbers of another.
  RandomSource Derive(uint64_t stream) const;

  uint64_t NextUint64();
  // Uniform in [0, 1).
  double Uniform();
  // Uniform in [low, high).
  double Uniform(double low, double high);
  // Uniform integer in [low, high]; `high` below `low` gives `low`.
  int64_t Range(int64_t low, int64_t high);
  // True with probability `probability` (0 never, 1 always).
  bool Chance(double probability);
  // Normally distributed (Box-Muller).
  double Normal(double mean, double deviation);
  // Exponentially distributed with the given mean (the waiting time of an
  // event that happens at a constant rate).
  double Exponential(double mean);

 private:
  uint64_t state_;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
