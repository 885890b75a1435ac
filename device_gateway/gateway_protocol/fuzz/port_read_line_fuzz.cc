// Fuzz target: the line reader of the serial ports (DummyGatewayTtyIOPort,
// and GatewayTtyIOPort with its CTS and test-firmware steps) on arbitrary
// byte streams, delivered in arbitrary pieces with silences, hang-ups and
// read errors between them, so that partial lines, missing ":" and overlong
// lines are explored. A scripted System stands in for the device: no real
// waits, no modem lines, no GPIO.
//
// Input: a mode byte, then a script of events, each starting with a byte b:
//   b < 0x80   b + 1 bytes of input arrive (they follow b)
//   0x80-0x9F  the next byte arrives ((b & 0x1F) + 1) * 128 times in one piece
//   0xA0-0xBF  a silence: one wait for input passes without any
//   0xC0-0xDF  the device hangs up: input is reported, a read gives none
//   0xE0-0xEF  a read fails with EIO
//   0xF0-0xFF  CTS changes
// Mode bits: 0 the serial port instead of the dummy one; 1 an empty read
// fails with EAGAIN (a FIFO, or a terminal that waits for a byte) instead of
// returning 0 (the serial line's raw mode); 2 the test firmware check.
// Checked besides the sanitizers: a returned line is not empty and holds no
// ":" and no CR (and no LF under the test firmware check); no line grows far
// beyond the partial-line limit; the reader never spins without waiting.
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <system_error>

#include "device_gateway/gateway_protocol/dummy_gateway_tty_io_port.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/gateway_tty_io_port.h"
#include "device_gateway/platform/io_control.h"
#include "device_gateway/platform/linux_system.h"
#include "device_gateway/platform/runtime.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "port_read_line_fuzz: %s\n", what);
    std::abort();
  }
}

// The script has ended: the end of one input.
struct ScriptEnd {};

struct Event {
  enum Kind { kBytes, kSilence, kHangUp, kReadError, kToggleCts } kind;
  std::string bytes;
};

std::deque<Event> ParseScript(const std::uint8_t* data, std::size_t size) {
  std::deque<Event> script;
  std::size_t i = 0;
  while (i < size) {
    const unsigned char b = data[i++];
    if (b < 0x80) {
      const std::size_t count = std::min<std::size_t>(b + 1U, size - i);
      script.push_back(
          {Event::kBytes, std::string(reinterpret_cast<const char*>(data + i), count)});
      i += count;
    } else if (b < 0xA0) {
      const char repeated = i < size ? static_cast<char>(data[i++]) : ':';
      script.push_back({Event::kBytes, std::string(((b & 0x1FU) + 1U) * 128U, repeated)});
    } else if (b < 0xC0) {
      script.push_back({Event::kSilence, {}});
    } else if (b < 0xE0) {
      script.push_back({Event::kHangUp, {}});
    } else if (b < 0xF0) {
      script.push_back({Event::kReadError, {}});
    } else {
      script.push_back({Event::kToggleCts, {}});
    }
  }
  return script;
}

// Plays the script on the port's descriptor (a real /dev/null, so that the
// file layer has a descriptor to own). One event arrives per wait: after a
// piece of input, reads find nothing until the port waits again.
class ScriptedDeviceSystem final : public LinuxSystem {
 public:
  using LinuxSystem::Open;

  void Start(std::deque<Event> script, bool empty_read_fails) {
    script_ = std::move(script);
    empty_read_fails_ = empty_read_fails;
    cts_ = false;
    piece_taken_ = true;
    reads_without_wait_ = 0;
  }

  int Open(int dir, const char*, const OpenMode& mode) override {
    fd_ = LinuxSystem::Open(dir, "/dev/null", mode);
    return fd_;
  }

  int Poll(pollfd* fds, nfds_t count, int) override {
    Require(count == 1 && fds[0].fd == fd_, "poll of an unknown descriptor");
    reads_without_wait_ = 0;
    while (!script_.empty() && script_.front().kind == Event::kToggleCts) {
      cts_ = !cts_;
      script_.pop_front();
    }
    if (script_.empty()) throw ScriptEnd();
    if (script_.front().kind == Event::kSilence) {
      script_.pop_front();
      fds[0].revents = 0;
      return 0;
    }
    piece_taken_ = false;
    fds[0].revents = POLLIN;
    return 1;
  }

  IoResult Read(int fd, void* buffer, size_t size) override {
    Require(fd == fd_, "read of an unknown descriptor");
    Require(++reads_without_wait_ < 1000, "the reader spins without waiting");
    if (piece_taken_ || script_.empty()) return Nothing();
    Event& next = script_.front();
    switch (next.kind) {
      case Event::kBytes: {
        const std::size_t count = std::min(size, next.bytes.size());
        std::memcpy(buffer, next.bytes.data(), count);
        next.bytes.erase(0, count);
        if (next.bytes.empty()) {
          script_.pop_front();
          piece_taken_ = true;
        }
        return IoResult(count);
      }
      case Event::kHangUp:
        script_.pop_front();
        piece_taken_ = true;
        return IoResult(0);
      case Event::kReadError:
        script_.pop_front();
        piece_taken_ = true;
        return IoResult(0, EIO, "read(2)");
      default:
        return Nothing();
    }
  }

  void Request(int fd, IoControl& request) override {
    Require(fd == fd_, "request on an unknown descriptor");
    if (auto* modem = dynamic_cast<ModemControlRequest*>(&request)) {
      if (modem->operation() == ModemControlRequest::Operation::kGet) {
        modem->set_bits(cts_ ? TIOCM_CTS : 0);
      }
    }
    // Line settings and flushes have nothing to act on.
  }

 private:
  IoResult Nothing() const {
    return empty_read_fails_ ? IoResult(0, EAGAIN, "read(2)") : IoResult(0);
  }

  std::deque<Event> script_;
  int fd_ = -1;
  bool empty_read_fails_ = false;
  bool cts_ = false;
  // The piece of input of the last wait has been read.
  bool piece_taken_ = true;
  int reads_without_wait_ = 0;
};

ScriptedDeviceSystem* device_system = nullptr;

// A line is complete once its CR arrives; up to then it grows by at most one
// piece (4096 bytes at most) beyond the partial-line limit.
constexpr std::size_t kLongestLine =
    GatewayTtyIOPort::kMaxPartialLineLength + GatewayTtyIOPort::kReadBufferCapacity;

void CheckLine(const std::string& line, bool test_firmware_check) {
  Require(!line.empty(), "an empty line was returned");
  Require(line.find(':') == std::string::npos, "a returned line holds ':'");
  Require(line.find('\r') == std::string::npos, "a returned line holds CR");
  Require(!test_firmware_check || line.find('\n') == std::string::npos,
          "a line with LF passed the test firmware check");
  Require(line.size() <= kLongestLine, "a line grew beyond the partial-line limit");
}

void ReadAll(GatewayTtyIOPort& port, bool test_firmware_check) {
  port.set_omit_power_on_sequence(true);
  port.set_test_firmware_check(test_firmware_check);
  port.Open("/dev/ttyFUZZ");
  // Only the serial port runs the test firmware check.
  test_firmware_check =
      test_firmware_check && dynamic_cast<DummyGatewayTtyIOPort*>(&port) == nullptr;
  try {
    for (;;) {
      try {
        CheckLine(port.ReadLine(), test_firmware_check);
      } catch (const Error&) {  // a partial line given up
      } catch (const TestFirmwareError&) {
      } catch (const std::system_error& e) {
        Require(e.code().value() == EIO, "unexpected system_error");
      }
    }
  } catch (const ScriptEnd&) {
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace tessaro_sensor_agent;
  auto system = std::make_unique<gateway_protocol::ScriptedDeviceSystem>();
  gateway_protocol::device_system = system.get();
  Runtime::Initialize("port_read_line_fuzz", std::move(system));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro_sensor_agent::gateway_protocol;
  if (size < 1) return 0;
  const unsigned char mode = data[0];
  device_system->Start(ParseScript(data + 1, size - 1), (mode & 0x02) != 0);
  const bool test_firmware_check = (mode & 0x04) != 0;
  if ((mode & 0x01) != 0) {
    GatewayTtyIOPort port;
    ReadAll(port, test_firmware_check);
  } else {
    DummyGatewayTtyIOPort port;
    ReadAll(port, test_firmware_check);
  }
  return 0;
}
