// GatewayTtyIOPort's reading side: request lines out of the byte stream.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/gateway_tty_io_port.h"
#include "device_gateway/platform/error.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr char kLineEnd = '\r';
constexpr char kTestFirmwareLineEnd = '\n';
constexpr char kStartOfText = ':';

}  // namespace

std::string GatewayTtyIOPort::ReadLine() { return ReadRequestLine(true); }

std::string GatewayTtyIOPort::ReadRequestLine(bool serial_line) {
  if (!file_.IsOpened()) {
    ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "closed");
  }
  std::string line;
  for (;;) {
    // A line read ahead with the one before is taken at once: waiting for
    // new input first would hold it back until the device sends again.
    bool input_reported = false;
    if (!ReadBufferHoldsLineEnd()) {
      if (!WaitForInput()) continue;  // no overall limit on the wait
      input_reported = true;
    }
    ReadOutcome outcome = ReadUntilLineEnd(line, input_reported);
    if (outcome == ReadOutcome::kNothingReady) continue;
    if (outcome == ReadOutcome::kNoMoreInput) {
      // The limit holds after every read, also while CTS is set: a device
      // stuck in the middle of a line must not make the agent's memory grow.
      if (line.size() >= kMaxPartialLineLength) GiveUpLine(line);
      // While CTS is set the device holds the line back on purpose.
      if (serial_line && ClearToSendIsSet()) continue;
      if (!WaitForInput()) GiveUpLine(line);
      outcome = ReadUntilLineEnd(line, true);
      if (outcome != ReadOutcome::kLineEnd) {
        if (line.size() >= kMaxPartialLineLength) GiveUpLine(line);
        continue;
      }
    }
    if (serial_line && test_firmware_check()) {
      WriteLog(LogLevel::kDebug, "test firmware check is enabled");
      // A test firmware ends its text lines with CR LF, so the LF starts
      // the next line.
      if (line.find(kTestFirmwareLineEnd) != std::string::npos) throw TestFirmwareError(line);
    }
    const std::size_t start = line.rfind(kStartOfText);
    if (start == std::string::npos || start + 1 == line.size()) {
      WriteLog(LogLevel::kWarning, "request-line lost(%ld): '%s'", static_cast<long>(__LINE__),
               line.c_str());
      line.clear();
      continue;
    }
    return line.substr(start + 1);
  }
}

bool GatewayTtyIOPort::WaitForInput() {
  pollfd request{};
  request.fd = file_.fd();
  request.events = POLLIN;
  return GetSystem().Poll(&request, 1, kInputWaitMilliseconds) > 0;
}

GatewayTtyIOPort::ReadOutcome GatewayTtyIOPort::ReadUntilLineEnd(std::string& line,
                                                                 bool input_reported) {
  const std::size_t held = line.size() + read_buffer_.size();
  bool found = false;
  try {
    file_.ReadLine(kLineEnd, found, read_buffer_, line);
  } catch (const std::system_error& e) {
    if (e.code().value() == EAGAIN) {
      // A file whose empty read fails (a FIFO, or a terminal that waits for
      // a byte, as a simulator's may) ends each piece of input this way
      // where the serial line in raw mode reads 0. After new bytes it is
      // the same end of a piece, so that the length limit and the wait for
      // the rest of the line hold on such files too.
      return line.size() > held ? ReadOutcome::kNoMoreInput : ReadOutcome::kNothingReady;
    }
    WriteLog(LogLevel::kWarning, "request-line lost(%ld): '%s'", static_cast<long>(__LINE__),
             line.c_str());
    line.clear();
    throw;
  }
  if (found) return ReadOutcome::kLineEnd;
  if (input_reported && line.size() == held) {
    // poll(2) reported input but the read brought none: the device hung up
    // or the file ended. Waiting again would spin, as poll keeps reporting.
    WriteLog(LogLevel::kWarning, "request-line lost(%ld): '%s'", static_cast<long>(__LINE__),
             line.c_str());
    line.clear();
    ThrowSystemError(EIO, "read(2): end of input");
  }
  return ReadOutcome::kNoMoreInput;
}

bool GatewayTtyIOPort::ReadBufferHoldsLineEnd() const {
  const char* begin = read_buffer_.data();
  return std::find(begin, begin + read_buffer_.size(), kLineEnd) != begin + read_buffer_.size();
}

void GatewayTtyIOPort::GiveUpLine(std::string& line) {
  if (line.size() >= kMaxPartialLineLength) Count(counters().lines_lost_to_length_limit);
  const std::string buffered(read_buffer_.data(), read_buffer_.size());
  WriteLog(LogLevel::kWarning, "request-line and buffered data lost(%ld): '%s', '%s'",
           static_cast<long>(__LINE__), line.c_str(), buffered.c_str());
  line.clear();
  read_buffer_.Clear();
  throw Error(std::string("line-end-character(") + kLineEnd + ") not found");
}

}  // namespace tessaro_sensor_agent::gateway_protocol
