// GatewayTtyIOPort: the IOPort of the parent device on its serial TTY. It
// powers the device on through GPIO, sets the line to 115200 baud raw, reads
// and writes the raw lines (":" text CR), and drives and watches two modem
// lines: RTS is the agent's interrupt towards the device, CTS the device's
// cancel (a reply is dropped while it is set, and a partial request line
// waits for its end). Every system call goes through the runtime's System.
//
// Threads: the gateway thread opens the port, reads, writes and closes it;
// the handler's interrupt thread may call SetInterrupt meanwhile (a single
// system call on the shared descriptor). The port takes no lock.
#pragma once

#include <memory>
#include <string>

#include "device_gateway/gateway_protocol/io_port.h"
#include "device_gateway/platform/file.h"
#include "device_gateway/platform/trivial_type_buffer.h"

namespace tessaro_sensor_agent::gateway_protocol {

class GatewayTtyIOPort : public IOPort {
 public:
  // Longest partial request line kept while waiting for its CR.
  static constexpr std::size_t kMaxPartialLineLength = 8192;
  // Wait for input, per poll(2).
  static constexpr int kInputWaitMilliseconds = 30000;
  static constexpr std::size_t kReadBufferCapacity = 4096;

  GatewayTtyIOPort();
  // Powers the device off if this port powered it on, clears the modem
  // lines and closes the device. Never throws.
  ~GatewayTtyIOPort() override;

  // Waits for the next request line and returns the text after its last
  // ":". Lines without text are logged ("request-line lost") and skipped.
  // A partial line is given up (Error "line-end-character(\r) not found",
  // after a warning) when it reaches kMaxPartialLineLength characters, or
  // when CTS is clear and no more input comes within kInputWaitMilliseconds.
  // With the test firmware check on, a line holding LF throws
  // TestFirmwareError. Device errors throw std::system_error.
  std::string ReadLine() override;
  // Sends ":" text CR. While CTS is set nothing is written and
  // CancelRequest "CTS bit is active" is thrown.
  void WriteLine(const std::string& text) override;

  // Opens the device read-write and non-blocking, clears the modem lines,
  // runs the power-on sequence (unless omitted), discards pending input and
  // output and sets 115200 baud raw with reads that never wait. A failure
  // leaves the file open and the power as far as the sequence got.
  virtual void Open(const std::string& path);
  virtual bool IsOpened() const;
  // Closes the device, then powers it off if this port powered it on.
  virtual void Close();
  // Sets the modem output lines to exactly RTS (raise) or to none.
  virtual void SetInterrupt(bool raise);

  // Skip the GPIO power sequences (set before Open).
  bool omit_power_on_sequence() const { return omit_power_on_sequence_; }
  void set_omit_power_on_sequence(bool omit) { omit_power_on_sequence_ = omit; }
  bool parent_device_powered() const { return parent_device_powered_; }

 protected:
  // Opens the file only.
  virtual void DoOpen(const std::string& path);

  // The line algorithm shared with the dummy port. `serial_line` adds the
  // serial port's own steps: a partial line waits without a time limit
  // while CTS is set, and the test firmware check.
  std::string ReadRequestLine(bool serial_line);
  // Sends ":" text CR; `serial_line` adds the CTS check first.
  void WriteReplyLine(const std::string& text, bool serial_line);

  File& file() { return file_; }
  // Gives up the exclusive use of the line (any failure ignored: the line
  // goes anyway), then closes the file.
  void CloseFile();

 private:
  enum class ReadOutcome { kLineEnd, kNoMoreInput, kNothingReady };

  // poll(2) for input; false on time-out.
  bool WaitForInput();
  // Appends to `line` up to the next CR. kNoMoreInput when the input ran
  // out (a read of 0 bytes, or EAGAIN after new bytes), kNothingReady for
  // EAGAIN before any; a device that reported input but gave no byte (hung
  // up, end of file) throws std::system_error.
  ReadOutcome ReadUntilLineEnd(std::string& line, bool input_reported);
  bool ReadBufferHoldsLineEnd() const;
  bool ClearToSendIsSet();
  [[noreturn]] void GiveUpLine(std::string& line);
  void SetModemBits(int bits);

  File file_;
  std::unique_ptr<char[]> read_storage_;
  // Bytes read and not yet consumed; bytes after a CR wait here for the
  // next line.
  TrivialTypeBuffer<char> read_buffer_;
  bool omit_power_on_sequence_ = false;
  // The power-on sequence has run and no power-off has followed.
  bool parent_device_powered_ = false;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
