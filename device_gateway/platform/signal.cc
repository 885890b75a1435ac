/*
 * Stores a signal set as plain bits and turns it into a sigset_t, or back, only at the edge to the
 * native calls. Single members pass through TestSignalNumber when added, removed or looked up, so
 * a bad number throws instead of touching a bit; Fill and the set operators work on whole bitsets
 * without that check. Both conversions walk the same list of valid numbers.
 */
#include "device_gateway/platform/signal.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "device_gateway/platform/error.h"

namespace tessaro_sensor_agent {

bool IsStandardSignal(int number) { return number >= 1 && number <= 31; }

StandardSignal SignalNumberToStandardSignal(int number) {
  if (!IsStandardSignal(number)) throw std::invalid_argument("not standard signal");
  return static_cast<StandardSignal>(number);
}

int TestSignalNumber(int number) {
  // SIGRTMIN and SIGRTMAX are read at run time because the C library keeps some real-time numbers
  // for itself. With glibc, whose usual SIGRTMIN is 34, the numbers 31 and 34 pass, while 0, 32
  // and 33 throw.
  if (IsStandardSignal(number) || (number >= SIGRTMIN && number <= SIGRTMAX)) return number;
  throw std::invalid_argument("signal number is invalid");
}

SignalSet::SignalSet(StandardSignal signal) { Add(signal); }

SignalSet::SignalSet(int number) { Add(number); }

SignalSet& SignalSet::Clear() {
  bits_.reset();
  return *this;
}

SignalSet& SignalSet::Fill() {
  bits_.set();
  return *this;
}

SignalSet& SignalSet::Add(StandardSignal signal) {
  return Add(StandardSignalToSignalNumber(signal));
}

SignalSet& SignalSet::Add(int number) {
  bits_.set(static_cast<size_t>(TestSignalNumber(number)));
  return *this;
}

SignalSet& SignalSet::Remove(StandardSignal signal) {
  return Remove(StandardSignalToSignalNumber(signal));
}

SignalSet& SignalSet::Remove(int number) {
  bits_.reset(static_cast<size_t>(TestSignalNumber(number)));
  return *this;
}

bool SignalSet::Includes(StandardSignal signal) const {
  return Includes(StandardSignalToSignalNumber(signal));
}

bool SignalSet::Includes(int number) const {
  // An invalid number throws here rather than counting as absent.
  return bits_.test(static_cast<size_t>(TestSignalNumber(number)));
}

SignalSet& SignalSet::operator|=(const SignalSet& other) {
  bits_ |= other.bits_;
  return *this;
}

SignalSet& SignalSet::operator&=(const SignalSet& other) {
  bits_ &= other.bits_;
  return *this;
}

SignalSet& SignalSet::operator^=(const SignalSet& other) {
  bits_ ^= other.bits_;
  return *this;
}

namespace {

// Calls `visit` with every valid signal number: 1 to 31, then real-time.
template <typename Visit>
void ForEachValidSignal(Visit visit) {
  for (int number = 1; number <= 31; ++number) visit(number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) visit(number);
}

}  // namespace

// Bits outside the valid numbers, such as bit 0 after Fill, are dropped, so a filled set no longer
// compares equal after a trip through FromNative.
sigset_t SignalSet::ToNative() const {
  sigset_t native;
  if (sigemptyset(&native) != 0) ThrowSystemError(errno, "sigemptyset(3)");
  ForEachValidSignal([&](int number) {
    if (bits_.test(static_cast<size_t>(number)) && sigaddset(&native, number) != 0) {
      ThrowSystemError(errno, "sigaddset(3)");
    }
  });
  return native;
}

SignalSet SignalSet::FromNative(const sigset_t& native) {
  SignalSet set;
  ForEachValidSignal([&](int number) {
    int member = sigismember(&native, number);
    if (member < 0) ThrowSystemError(errno, "sigismember(3)");
    if (member == 1) set.bits_.set(static_cast<size_t>(number));
  });
  return set;
}

// Leaves signal_number() at 0, which is no valid signal, until the record is filled in through
// native().
SignalInfo::SignalInfo() { std::memset(&info_, 0, sizeof info_); }

}  // namespace tessaro_sensor_agent
