// The result of one raw read or write: the bytes transferred and the error
// (error number 0 when there was none). Reads and writes return their
// failures this way so that a caller can act on EAGAIN without a throw.
#pragma once

#include <cstddef>
#include <system_error>

namespace tessaro_sensor_agent {

class IoResult {
 public:
  IoResult() : count_(0), error_(0, std::system_category()) {}
  explicit IoResult(size_t count) : count_(count), error_(0, std::system_category()) {}
  IoResult(size_t count, int error_number, const char* text)
      : count_(count), error_(error_number, std::system_category(), text) {}

  size_t count() const { return count_; }
  const std::system_error& error() const { return error_; }
  int error_number() const { return error_.code().value(); }
  bool failed() const { return error_number() != 0; }

 private:
  size_t count_;
  std::system_error error_;
};

}  // namespace tessaro_sensor_agent
