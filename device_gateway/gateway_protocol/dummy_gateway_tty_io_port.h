// DummyGatewayTtyIOPort stands in for the parent device when the agent runs
// with a dummy device: the same lines through any file (a pseudo-terminal,
// a FIFO), without power control, line settings or modem lines. Its
// interrupt does nothing, no reply is ever cancelled, and a partial line
// waits at most 30 s like on a serial line whose CTS is clear. Threads as
// for GatewayTtyIOPort.
#pragma once

#include <string>

#include "device_gateway/gateway_protocol/gateway_tty_io_port.h"

namespace tessaro_sensor_agent::gateway_protocol {

class DummyGatewayTtyIOPort final : public GatewayTtyIOPort {
 public:
  DummyGatewayTtyIOPort();
  // Closes the file; never throws.
  ~DummyGatewayTtyIOPort() override;

  std::string ReadLine() override;
  void WriteLine(const std::string& text) override;
  // Opens the file only.
  void Open(const std::string& path) override;
  void Close() override;
  void SetInterrupt(bool raise) override;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
