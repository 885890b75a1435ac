// Test fixture of the serial ports: a pseudo-terminal as the line, a fake
// System for GPIO (in a temporary directory), modem lines and poll
// time-outs, and the log. The port under test is destroyed first, while the
// fake System is still installed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "device_gateway/gateway_protocol/tests/diagnostics.h"
#include "device_gateway/gateway_protocol/tests/fake_serial_system.h"
#include "device_gateway/gateway_protocol/tests/pseudo_terminal.h"
#include "device_gateway/platform/scoped_system.h"
#include "device_gateway/platform/tests/log_capture.h"
#include "device_gateway/platform/tests/temporary_directory.h"

namespace tessaro_sensor_agent::gateway_protocol {

template <typename Port>
class TtyPortTest : public ::testing::Test {
 protected:
  TtyPortTest() : fake(gpio.path()) {
    const int fd = ::open(gpio.Join("export").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    fake->device_fd = pty.master();
  }

  // Opens the port on the pseudo-terminal, by default without power.
  void OpenPort(bool omit_power_on_sequence = true) {
    port.set_omit_power_on_sequence(omit_power_on_sequence);
    port.Open(pty.slave_path());
  }

  std::vector<std::string> Diagnostics() { return TakeDiagnostics(capture); }

  TemporaryDirectory gpio;
  PseudoTerminal pty;
  ScopedFakeSystem<FakeSerialSystem> fake;
  LogCapture capture;
  Port port;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
