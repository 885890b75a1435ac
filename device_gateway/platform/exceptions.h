// The exception classes shared by every part of the agent. Interrupted
// unwinds a thread that is being stopped; Exit carries an exit status back to
// main; the others mark test ends, shutdowns and configuration errors.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "device_gateway/platform/exit_status.h"

namespace tessaro_sensor_agent {

// Thrown by a blocking operation of a thread that has been marked interrupted
// (a system call failed with EINTR), so that the thread unwinds to its top.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override;
};

class ShutdownDone : public std::exception {
 public:
  const char* what() const noexcept override;
};

class TestDone : public std::exception {
 public:
  const char* what() const noexcept override;
};

class TestFailure : public std::exception {
 public:
  explicit TestFailure(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A non-blocking operation found nothing to do.
class WouldBlock : public std::exception {
 public:
  explicit WouldBlock(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Ends the process with `status` once it reaches main.
class Exit : public std::exception {
 public:
  Exit() = default;
  explicit Exit(ExitStatus status) : status_(status) {}
  const char* what() const noexcept override;
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_ = ExitStatus::kSuccess;
};

// A start-up configuration error (unknown handler, bad configuration file).
class DeviceGatewayOptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tessaro_sensor_agent
