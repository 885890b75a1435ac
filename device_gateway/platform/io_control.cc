/*
 * Carries out terminal requests on a descriptor and keeps arguments and results in the request
 * object. Failed native calls go through Fail, which separates interruption from other errors.
 * PerformOn applies the modem operations to an int instead, with no system call.
 */
#include "device_gateway/platform/io_control.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "device_gateway/platform/error.h"

namespace tessaro_sensor_agent {
namespace {

[[noreturn]] void Fail(const char* text) {
  // Save errno first, since later calls may change it.
  int error_number = errno;
  TestInterruption(error_number);
  ThrowSystemError(error_number, text);
}

}  // namespace

unsigned long ModemControlRequest::request_code() const {
  switch (operation_) {
    case Operation::kGet:
      return TIOCMGET;
    case Operation::kSet:
      return TIOCMSET;
    case Operation::kSetBits:
      return TIOCMBIS;
    case Operation::kClearBits:
      break;
  }
  // kClearBits leaves the switch to reach this return, so every path yields a code.
  return TIOCMBIC;
}

void ModemControlRequest::Perform(int fd) {
  // Indexed by Operation, so the order must match the enum.
  static const char* const kTexts[] = {"ioctl(2): TIOCMGET", "ioctl(2): TIOCMSET",
                                       "ioctl(2): TIOCMBIS", "ioctl(2): TIOCMBIC"};
  if (ioctl(fd, request_code(), &bits_) < 0) Fail(kTexts[static_cast<int>(operation_)]);
}

void ModemControlRequest::PerformOn(int& lines) {
  switch (operation_) {
    case Operation::kGet:
      bits_ = lines;
      break;
    case Operation::kSet:
      lines = bits_;
      break;
    case Operation::kSetBits:
      lines |= bits_;
      break;
    case Operation::kClearBits:
      lines &= ~bits_;
      break;
  }
}

GetTerminalAttributeRequest::GetTerminalAttributeRequest() {
  // Gives attributes() defined contents even before Perform has run.
  std::memset(&attributes_, 0, sizeof attributes_);
}

void GetTerminalAttributeRequest::Perform(int fd) {
  if (tcgetattr(fd, &attributes_) != 0) Fail("tcgetattr(3)");
}

void SetTerminalAttributeRequest::Perform(int fd) {
  if (tcsetattr(fd, optional_actions_, &attributes_) != 0) Fail("tcsetattr(3)");
}

void ExclusiveUseRequest::Perform(int fd) {
  if (exclusive_) {
    if (ioctl(fd, TIOCEXCL) < 0) Fail("ioctl(2): TIOCEXCL");
  } else if (ioctl(fd, TIOCNXCL) < 0) {
    Fail("ioctl(2): TIOCNXCL");
  }
}

void FlushTerminalRequest::Perform(int fd) {
  if (tcflush(fd, queue_selector_) != 0) Fail("tcflush(3)");
}

}  // namespace tessaro_sensor_agent
