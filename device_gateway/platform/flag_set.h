// A fixed-size set of boolean flags, the base of the file flag sets. The
// derived class names its members in an enum and converts to native bits.
#pragma once

#include <bitset>
#include <cstddef>

namespace tessaro_sensor_agent {

template <typename Derived, size_t kSize>
class FlagSet {
 public:
  Derived& operator|=(const FlagSet& other) {
    bits_ |= other.bits_;
    return static_cast<Derived&>(*this);
  }
  Derived& operator&=(const FlagSet& other) {
    bits_ &= other.bits_;
    return static_cast<Derived&>(*this);
  }
  Derived& operator^=(const FlagSet& other) {
    bits_ ^= other.bits_;
    return static_cast<Derived&>(*this);
  }
  bool operator==(const FlagSet& other) const { return bits_ == other.bits_; }
  bool operator!=(const FlagSet& other) const { return bits_ != other.bits_; }
  bool empty() const { return bits_.none(); }

 protected:
  FlagSet() = default;
  explicit FlagSet(size_t member) { bits_.set(member); }
  bool Test(size_t member) const { return bits_.test(member); }
  void Set(size_t member) { bits_.set(member); }

 private:
  std::bitset<kSize> bits_;
};

}  // namespace tessaro_sensor_agent
