// Device-control requests: an IoControl performs itself on a descriptor and
// is handed to System::Request or File::Request. The concrete requests for
// the serial port (modem-control lines, terminal attributes, flushing) are
// distinct types, so a test's fake System can recognise them with
// dynamic_cast and answer them itself instead of touching a device.
#pragma once

#include <termios.h>

namespace tessaro_sensor_agent {

class IoControl {
 public:
  virtual ~IoControl() = default;
  // Performs the request on `fd`; a failure throws std::system_error (EINTR
  // marks the thread interrupted and throws Interrupted).
  virtual void Perform(int fd) = 0;
};

// TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC with the TIOCM_* bits. After a
// kGet, bits() holds the state of the lines.
class ModemControlRequest : public IoControl {
 public:
  enum class Operation { kGet, kSet, kSetBits, kClearBits };

  ModemControlRequest(Operation operation, int bits) : operation_(operation), bits_(bits) {}
  static ModemControlRequest Get() { return ModemControlRequest(Operation::kGet, 0); }

  void Perform(int fd) override;
  // The same request on lines kept in memory instead of a terminal's, for
  // a System that fakes the modem-control lines.
  void PerformOn(int& lines);

  Operation operation() const { return operation_; }
  // The native request code (TIOCMGET ...).
  unsigned long request_code() const;
  int bits() const { return bits_; }
  void set_bits(int bits) { bits_ = bits; }

 private:
  Operation operation_;
  int bits_;
};

// tcgetattr(3): after Perform, attributes() holds the terminal's settings.
class GetTerminalAttributeRequest : public IoControl {
 public:
  GetTerminalAttributeRequest();
  void Perform(int fd) override;
  const termios& attributes() const { return attributes_; }
  termios& attributes() { return attributes_; }

 private:
  termios attributes_;
};

// tcsetattr(3) with the given optional actions (TCSANOW, TCSADRAIN, ...).
class SetTerminalAttributeRequest : public IoControl {
 public:
  SetTerminalAttributeRequest(const termios& attributes, int optional_actions = TCSANOW)
      : attributes_(attributes), optional_actions_(optional_actions) {}
  void Perform(int fd) override;
  const termios& attributes() const { return attributes_; }
  int optional_actions() const { return optional_actions_; }

 private:
  termios attributes_;
  int optional_actions_;
};

// TIOCEXCL: no further open(2) of the terminal succeeds (except with
// CAP_SYS_ADMIN) while this descriptor or another open one holds it.
// With `exclusive` false, TIOCNXCL: the terminal may be opened again. The
// mode belongs to the terminal, not to the descriptor: on a
// pseudo-terminal it outlives the descriptor's close.
class ExclusiveUseRequest : public IoControl {
 public:
  explicit ExclusiveUseRequest(bool exclusive = true) : exclusive_(exclusive) {}
  void Perform(int fd) override;
  bool exclusive() const { return exclusive_; }

 private:
  bool exclusive_;
};

// tcflush(3) of the given queue (TCIFLUSH, TCOFLUSH, TCIOFLUSH).
class FlushTerminalRequest : public IoControl {
 public:
  explicit FlushTerminalRequest(int queue_selector) : queue_selector_(queue_selector) {}
  void Perform(int fd) override;
  int queue_selector() const { return queue_selector_; }

 private:
  int queue_selector_;
};

}  // namespace tessaro_sensor_agent
