// Test helper: an IOPort over two in-memory queues of lines. Tests queue the
// lines the parent device "sends" and read back what the port wrote; reading
// from an empty queue throws instead of waiting, so a test cannot hang.
// Faults can be injected: a failure queued among the lines is thrown by the
// read that reaches it, and while CTS is "set" every write is cancelled as
// the serial port does it.
#pragma once

#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/io_port.h"

namespace tessaro_sensor_agent::gateway_protocol {

class MemoryIOPort : public IOPort {
 public:
  // Queues a line as ReadLine returns it: without ":" and CR.
  void Receive(const std::string& line) { incoming_.push_back({line, nullptr}); }

  // Queues a failure: the read that reaches it throws `error`.
  template <typename Exception>
  void Fail(const Exception& error) {
    incoming_.push_back({std::string(), std::make_exception_ptr(error)});
  }

  std::string ReadLine() override {
    if (incoming_.empty()) throw std::logic_error("MemoryIOPort: no line queued");
    Incoming next = std::move(incoming_.front());
    incoming_.pop_front();
    if (next.error) std::rethrow_exception(next.error);
    return next.line;
  }

  // Records the framed line as it would go out on the serial line.
  void WriteLine(const std::string& text) override {
    if (cts_) throw CancelRequest("CTS bit is active");
    if (write_error_) std::rethrow_exception(write_error_);
    written_.push_back(":" + text + "\r");
  }

  // From now on every write throws `error` (a serial adapter pulled out).
  template <typename Exception>
  void FailWrites(const Exception& error) {
    write_error_ = std::make_exception_ptr(error);
  }

  // While set, writes throw CancelRequest and write nothing.
  void set_cts(bool cts) { cts_ = cts; }

  const std::vector<std::string>& written() const { return written_; }
  // How many queued lines and failures have not been read.
  std::size_t pending() const { return incoming_.size(); }

 private:
  struct Incoming {
    std::string line;
    std::exception_ptr error;
  };

  std::deque<Incoming> incoming_;
  std::vector<std::string> written_;
  bool cts_ = false;
  std::exception_ptr write_error_;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
