/*
 * Every random value starts in NextUint64, which moves state_ on by one step and returns a
 * scrambled copy; the other helpers only reshape that result. How many draws a helper takes is
 * part of its behaviour, since one more or one fewer shifts every later number of the same source.
 */
#include "parent_device_sim/random_source.h"

#include <cmath>

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

// Reads state_ without advancing it, so the result depends on how many draws this source has
// already made as well as on `stream`.
RandomSource RandomSource::Derive(uint64_t stream) const {
  RandomSource mixer(state_ ^ (stream * 0xD1B54A32D192ED03ULL));
  return RandomSource(mixer.NextUint64());
}

uint64_t RandomSource::NextUint64() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

double RandomSource::Uniform() {
  // The top 53 bits fill a double's mantissa exactly.
  return static_cast<double>(NextUint64() >> 11) * (1.0 / 9007199254740992.0);
}

double RandomSource::Uniform(double low, double high) { return low + (high - low) * Uniform(); }

int64_t RandomSource::Range(int64_t low, int64_t high) {
  if (high <= low) return low;
  const uint64_t span = static_cast<uint64_t>(high - low) + 1;
  return low + static_cast<int64_t>(NextUint64() % span);
}

bool RandomSource::Chance(double probability) {
  // The certain cases return before drawing, so they leave the sequence where it was.
  if (probability <= 0.0) return false;
  if (probability >= 1.0) return true;
  return Uniform() < probability;
}

double RandomSource::Normal(double mean, double deviation) {
  // 1 - Uniform() lies in (0, 1], so the logarithm is finite.
  const double radius = std::sqrt(-2.0 * std::log(1.0 - Uniform()));
  // The radius is drawn in its own statement before the angle, which fixes the order of the two
  // draws.
  return mean + deviation * radius * std::cos(kTwoPi * Uniform());
}

double RandomSource::Exponential(double mean) { return -mean * std::log(1.0 - Uniform()); }

}  // namespace tessaro_sensor_agent::parent_device_sim
