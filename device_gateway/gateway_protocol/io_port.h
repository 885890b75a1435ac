// IOPort: the abstract line port to the parent device. Subclasses move raw
// lines (ReadLine, WriteLine); IOPort adds the CRC field to every line it
// writes and checks it on every line it reads. Only the gateway thread reads
// and writes through a port; the operations take no lock.
#pragma once

#include <memory>
#include <string>

#include "device_gateway/gateway_protocol/link_counters.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent::gateway_protocol {

class IOPort : private NoCopy {
 public:
  virtual ~IOPort();

  // Waits for the next complete line and returns the text between its last
  // ":" and its CR.
  virtual std::string ReadLine() = 0;
  // Sends ":", `text` and CR.
  virtual void WriteLine(const std::string& text) = 0;

  // Appends the CRC field of `text` (the whole message text) and writes the
  // line. Throws Error "invalid format: write data='<line>'" and writes
  // nothing when the text holds a character that is not a hexadecimal digit.
  void WriteLineCrc(const std::string& text);

  // Reads a line and returns its message text without the CRC field. Throws
  // MalformedLineError "invalid format: read data='<line>'" for a character
  // that is not a hexadecimal digit, MalformedLineError "invalid data
  // length: <n>" for a line shorter than the CRC field, and CrcError "CRC mismatch: <received>,
  // <computed>" (after a WARNING log line) when the CRC does not match. Errors of ReadLine pass
  // through unchanged.
  std::string ReadLineCrc();

  // Logs every line read and written at NOTICE.
  bool verbose() const { return verbose_; }
  void set_verbose(bool verbose) { verbose_ = verbose; }

  // Makes the serial port reject the output of a test firmware.
  bool test_firmware_check() const { return test_firmware_check_; }
  void set_test_firmware_check(bool check) { test_firmware_check_ = check; }

  // Where the port and the endpoint count the link's events: a set of the
  // port's own until the owner hands in the agent's. Set before the port is
  // used; never null.
  LinkCounters& counters() const { return *counters_; }
  void set_counters(std::shared_ptr<LinkCounters> counters);

 protected:
  IOPort();

 private:
  bool verbose_ = false;
  bool test_firmware_check_ = false;
  std::shared_ptr<LinkCounters> counters_;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
