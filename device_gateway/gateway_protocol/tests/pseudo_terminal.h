// Test helper: a pseudo-terminal pair standing in for the serial line. The
// port opens slave_path(); the test plays the parent device on the master
// side. Every wait has a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tessaro_sensor_agent::gateway_protocol {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      throw std::runtime_error("PseudoTerminal: no pseudo-terminal");
    }
    slave_path_ = name;
    // A second reader of the slave side that only watches for input.
    probe_ = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  ~PseudoTerminal() {
    if (probe_ >= 0) close(probe_);
    CloseDevice();
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_; }

  // Raw line settings with reads that never wait, as the serial port sets
  // them, for ports that leave the line as it is.
  // With `min_bytes` 1 (as cfmakeraw leaves it), a non-blocking read of the
  // slave fails with EAGAIN when nothing is there instead of reading 0.
  void MakeRaw(cc_t min_bytes = 0) {
    termios attributes{};
    if (tcgetattr(master_, &attributes) != 0) throw std::runtime_error("tcgetattr failed");
    cfmakeraw(&attributes);
    attributes.c_cc[VMIN] = min_bytes;
    attributes.c_cc[VTIME] = 0;
    if (tcsetattr(master_, TCSANOW, &attributes) != 0) {
      throw std::runtime_error("tcsetattr failed");
    }
  }

  // The device sends `bytes`; returns once the slave side can read them.
  void Send(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("PseudoTerminal: write failed");
    }
    pollfd ready{probe_, POLLIN, 0};
    poll(&ready, 1, kDeadlineMilliseconds);
  }

  // What the port wrote, waiting at most `wait_milliseconds` for the first
  // byte and taking everything that has arrived then.
  std::string Received(int wait_milliseconds = kDeadlineMilliseconds) {
    std::string bytes;
    pollfd ready{master_, POLLIN, 0};
    while (poll(&ready, 1, bytes.empty() ? wait_milliseconds : 50) > 0) {
      char chunk[512];
      const ssize_t count = read(master_, chunk, sizeof chunk);
      if (count <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(count));
    }
    return bytes;
  }

  // The device goes away: the slave side hangs up.
  void CloseDevice() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  static constexpr int kDeadlineMilliseconds = 2000;

  int master_ = -1;
  int probe_ = -1;
  std::string slave_path_;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
