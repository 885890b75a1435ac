// The exception classes of the serial protocol to the parent device. Each
// carries only its text, so a caller can tell a malformed message (Error)
// from a damaged line (CrcError, MalformedLineError), a cancelled reply
// (CancelRequest), a test firmware on the line (TestFirmwareError) and a
// restarted parent device (ParentDeviceHangUp). All but MalformedLineError
// derive directly from std::runtime_error. Thrown and caught on the gateway
// thread.
#pragma once

#include <stdexcept>

namespace tessaro_sensor_agent::gateway_protocol {

// Malformed text, a short message, a value that does not fit the wire format,
// or a wrong first message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~Error() override;
};

// A received line that cannot be a message text at all: a character that is
// not a hexadecimal digit, or too few characters for the CRC field. Damage
// on the line like a CRC mismatch, so the endpoint answers it the same way;
// an Error for every caller that takes any malformed text alike.
class MalformedLineError : public Error {
 public:
  using Error::Error;
  ~MalformedLineError() override;
};

// A line whose CRC field does not match its text.
class CrcError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~CrcError() override;
};

// A reply that may not be sent because the parent device cancelled the
// request.
class CancelRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~CancelRequest() override;
};

// Output of a test firmware seen on the serial line.
class TestFirmwareError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~TestFirmwareError() override;
};

// The parent device introduced itself a second time: the connection restarts.
class ParentDeviceHangUp : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~ParentDeviceHangUp() override;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
