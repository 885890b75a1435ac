#include "device_gateway/gateway_protocol/gateway_tty_io_port.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/parent_device_power.h"
#include "device_gateway/platform/error.h"
#include "device_gateway/platform/io_control.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// The modem-control requests fail under the port's own texts.
void RequestModemLines(File& file, ModemControlRequest& request, const char* text) {
  try {
    file.Request(request);
  } catch (const std::system_error& e) {
    TestInterruption(e.code().value());
    ThrowSystemError(e.code().value(), text);
  }
}

// 115200 baud, 8 data bits, no echo, no signals, no translation of CR, and
// reads that return at once with whatever has arrived.
void ConfigureLine(File& file) {
  FlushTerminalRequest flush(TCIOFLUSH);
  file.Request(flush);
  GetTerminalAttributeRequest current;
  file.Request(current);
  termios attributes = current.attributes();
  if (cfsetspeed(&attributes, B115200) != 0) {
    const int error_number = errno;
    TestInterruption(error_number);
    ThrowSystemError(error_number, "cfsetspeed(3)");
  }
  cfmakeraw(&attributes);
  attributes.c_iflag &= ~static_cast<tcflag_t>(IGNCR);
  attributes.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  attributes.c_cc[VTIME] = 0;
  attributes.c_cc[VMIN] = 0;
  SetTerminalAttributeRequest apply(attributes, TCSANOW);
  file.Request(apply);
}

// Clean-up must run to its end: no cancellation while it does.
class CancellationDisabled {
 public:
  CancellationDisabled() : previous_(GetSystem().SetCancelState(false)) {}
  ~CancellationDisabled() { GetSystem().SetCancelState(previous_); }
  CancellationDisabled(const CancellationDisabled&) = delete;
  CancellationDisabled& operator=(const CancellationDisabled&) = delete;

 private:
  bool previous_;
};

}  // namespace

GatewayTtyIOPort::GatewayTtyIOPort()
    : read_storage_(new char[kReadBufferCapacity]()),
      read_buffer_(read_storage_.get(), kReadBufferCapacity) {}

GatewayTtyIOPort::~GatewayTtyIOPort() {
  CancellationDisabled no_cancellation;
  if (!omit_power_on_sequence_ && parent_device_powered_) {
    try {
      TurnOffParentDevice();  // logs its own failure
    } catch (const std::exception&) {
    }
  }
  if (file_.IsOpened()) {
    try {
      SetModemBits(0);
    } catch (const std::exception&) {
    }
    try {
      CloseFile();
    } catch (const std::exception&) {
    }
  }
  // The read buffer goes with its member.
}

void GatewayTtyIOPort::DoOpen(const std::string& path) {
  // Never the controlling terminal: the agent is a session leader after
  // daemon(), and a hang-up of its controlling terminal would send it SIGHUP,
  // one of its stop signals.
  file_.Open(path.c_str(), OpenMode(OpenFlag::Read | OpenFlag::Write | OpenFlag::NonBlock |
                                    OpenFlag::NoControllingTerminal));
  // The radio's line is the agent's alone: another member of the serial
  // port's group could otherwise read or write it meanwhile.
  // A file that is no terminal (a dummy device may be one) has nothing to
  // hold.
  try {
    ExclusiveUseRequest exclusive;
    file_.Request(exclusive);
  } catch (const std::system_error& e) {
    if (e.code().value() != ENOTTY) throw;
  }
  // Bytes read ahead on an earlier connection are as stale as the input that
  // the line flush discards.
  read_buffer_.Clear();
}

void GatewayTtyIOPort::Open(const std::string& path) {
  DoOpen(path);
  SetModemBits(0);
  if (!omit_power_on_sequence_) {
    TurnOnParentDevice();
    parent_device_powered_ = true;
  }
  ConfigureLine(file_);
}

bool GatewayTtyIOPort::IsOpened() const { return file_.IsOpened(); }

void GatewayTtyIOPort::CloseFile() {
  if (file_.IsOpened()) {
    try {
      ExclusiveUseRequest shared(false);
      file_.Request(shared);
    } catch (const std::exception&) {
    }
  }
  file_.Close();
}

void GatewayTtyIOPort::Close() {
  CloseFile();
  if (!omit_power_on_sequence_ && parent_device_powered_) {
    TurnOffParentDevice();
    parent_device_powered_ = false;
  }
}

void GatewayTtyIOPort::SetInterrupt(bool raise) { SetModemBits(raise ? TIOCM_RTS : 0); }

void GatewayTtyIOPort::SetModemBits(int bits) {
  ModemControlRequest request(ModemControlRequest::Operation::kSet, bits);
  RequestModemLines(file_, request, "failed to set modem bits");
}

bool GatewayTtyIOPort::ClearToSendIsSet() {
  ModemControlRequest request = ModemControlRequest::Get();
  RequestModemLines(file_, request, "failed to get modem bits");
  return (request.bits() & TIOCM_CTS) != 0;
}

void GatewayTtyIOPort::WriteLine(const std::string& text) { WriteReplyLine(text, true); }

void GatewayTtyIOPort::WriteReplyLine(const std::string& text, bool serial_line) {
  if (serial_line && ClearToSendIsSet()) {
    WriteLog(LogLevel::kWarning, "reply-line lost(%ld): ':%s'", static_cast<long>(__LINE__),
             text.c_str());
    throw CancelRequest("CTS bit is active");
  }
  try {
    const IoResult start = file_.Write(":", 1);
    if (start.failed()) throw start.error();
    file_.WriteLine(text, '\r');
  } catch (const std::exception&) {
    WriteLog(LogLevel::kWarning, "reply-line lost(%ld): ':%s'", static_cast<long>(__LINE__),
             text.c_str());
    throw;
  }
}

}  // namespace tessaro_sensor_agent::gateway_protocol
