// Signals: the standard signal numbers, sets of signals (standard and
// real-time), the native signal information record and the mask operations.
// Values only; any thread may use them. Sending, masking and waiting go
// through the System (Pthread::Kill, SetSignalMask, Wait; System::KillProcess).
#pragma once

#include <signal.h>

#include <bitset>

namespace tessaro_sensor_agent {

// The standard signals with their Linux numbers.
enum class StandardSignal : int {
  kHup = 1,
  kInt = 2,
  kQuit = 3,
  kIll = 4,
  kTrap = 5,
  kAbrt = 6,
  kBus = 7,
  kFpe = 8,
  kKill = 9,
  kUsr1 = 10,
  kSegv = 11,
  kUsr2 = 12,
  kPipe = 13,
  kAlrm = 14,
  kTerm = 15,
  kStkflt = 16,
  kChld = 17,
  kCont = 18,
  kStop = 19,
  kTstp = 20,
  kTtin = 21,
  kTtou = 22,
  kUrg = 23,
  kXcpu = 24,
  kXfsz = 25,
  kVtalrm = 26,
  kProf = 27,
  kWinch = 28,
  kIo = 29,
  kPwr = 30,
  kSys = 31,
};

inline int StandardSignalToSignalNumber(StandardSignal signal) { return static_cast<int>(signal); }

// True for 1 to 31.
bool IsStandardSignal(int number);

// Anything but 1 to 31 throws std::invalid_argument "not standard signal".
StandardSignal SignalNumberToStandardSignal(int number);

// Accepts 1 to 31 and the run-time real-time range; anything else throws
// std::invalid_argument "signal number is invalid".
int TestSignalNumber(int number);

enum class SignalMaskHow : int {
  kBlock = SIG_BLOCK,
  kUnblock = SIG_UNBLOCK,
  kSet = SIG_SETMASK,
};

// A set of signal numbers, bit n for signal n. Members are checked with
// TestSignalNumber; Fill sets all 128 bits.
class SignalSet {
 public:
  SignalSet() = default;
  SignalSet(StandardSignal signal);  // NOLINT: a signal is a one-member set
  explicit SignalSet(int number);

  SignalSet& Clear();
  SignalSet& Fill();
  SignalSet& Add(StandardSignal signal);
  SignalSet& Add(int number);
  SignalSet& Remove(StandardSignal signal);
  SignalSet& Remove(int number);
  bool Includes(StandardSignal signal) const;
  bool Includes(int number) const;

  SignalSet& operator|=(const SignalSet& other);
  SignalSet& operator&=(const SignalSet& other);
  SignalSet& operator^=(const SignalSet& other);
  bool operator==(const SignalSet& other) const { return bits_ == other.bits_; }
  bool operator!=(const SignalSet& other) const { return bits_ != other.bits_; }

  // The valid members as a native set; failures throw std::system_error
  // "sigemptyset(3)" or "sigaddset(3)".
  sigset_t ToNative() const;
  // Tests 1 to 31 and the real-time range; failure throws "sigismember(3)".
  static SignalSet FromNative(const sigset_t& native);

 private:
  std::bitset<128> bits_;
};

// The native signal information record, zero-filled.
class SignalInfo {
 public:
  SignalInfo();
  siginfo_t& native() { return info_; }
  const siginfo_t& native() const { return info_; }
  int signal_number() const { return info_.si_signo; }

 private:
  siginfo_t info_;
};

}  // namespace tessaro_sensor_agent
