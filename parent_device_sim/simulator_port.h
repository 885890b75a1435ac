// SimulatorPort: the parent device's end of the line protocol as an IOPort,
// so that every line goes through the protocol library's CRC framing
// (WriteLineCrc, ReadLineCrc). It does no I/O itself: the event loop feeds
// it the lines it assembled from the pseudo-terminal and drains the bytes
// it queued for writing, which keeps the loop single-threaded and never
// blocked. The fault injector damages outgoing lines on request; the
// ParentDeviceInfo line is never damaged, because the agent treats a bad
// first line as the end of the connection. Event loop thread only.
#pragma once

#include <deque>
#include <string>

#include "device_gateway/gateway_protocol/io_port.h"
#include "parent_device_sim/fault_injector.h"

namespace tessaro_sensor_agent::parent_device_sim {

class SimulatorPort final : public gateway_protocol::IOPort {
 public:
  // `faults` may be null (no faults); it must outlive the port.
  explicit SimulatorPort(FaultInjector* faults) : faults_(faults) {}

  // The next received line (text after its last ":", without CR). Throws
  // std::logic_error when none is waiting: check HasLine first.
  std::string ReadLine() override;
  // Queues noise (maybe), ":", the line (its CRC maybe damaged) and CR.
  void WriteLine(const std::string& text) override;

  // Queues bytes exactly as given, outside the protocol (test firmware).
  void WriteRaw(const std::string& bytes) { output_ += bytes; }

  std::deque<std::string>& input() { return input_; }
  bool HasLine() const { return !input_.empty(); }

  // Bytes waiting to be written to the pseudo-terminal.
  const std::string& output() const { return output_; }
  void ConsumeOutput(std::size_t count) { output_.erase(0, count); }

  // Forgets everything in both directions (the agent went away).
  void Clear() {
    input_.clear();
    output_.clear();
  }

 private:
  FaultInjector* faults_;
  std::deque<std::string> input_;
  std::string output_;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
