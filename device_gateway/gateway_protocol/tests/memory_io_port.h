// Test helper: an IOPort over two in-memory queues of lines. Tests queue the
// lines the parent device "sends" and read back what the port wrote; reading
// from an empty queue throws instead of waiting, so a test cannot hang.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/io_port.h"

namespace tessaro_sensor_agent::gateway_protocol {

class MemoryIOPort : public IOPort {
 public:
  // Queues a line as ReadLine returns it: without ":" and CR.
  void Receive(const std::string& line) { incoming_.push_back(line); }

  std::string ReadLine() override {
    if (incoming_.empty()) throw std::logic_error("MemoryIOPort: no line queued");
    std::string line = std::move(incoming_.front());
    incoming_.pop_front();
    return line;
  }

  // Records the framed line as it would go out on the serial line.
  void WriteLine(const std::string& text) override { written_.push_back(":" + text + "\r"); }

  const std::vector<std::string>& written() const { return written_; }

 private:
  std::deque<std::string> incoming_;
  std::vector<std::string> written_;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
