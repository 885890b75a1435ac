/*
 * Reuses the line reading and writing of GatewayTtyIOPort on a plain file, passing false on each
 * read and write and leaving out the power-on sequence.
 */
#include "device_gateway/gateway_protocol/dummy_gateway_tty_io_port.h"

#include <exception>

#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent::gateway_protocol {

DummyGatewayTtyIOPort::DummyGatewayTtyIOPort() { set_omit_power_on_sequence(true); }

DummyGatewayTtyIOPort::~DummyGatewayTtyIOPort() {
  // Cancellation is held off during the close, since unwinding a cancelled thread out of a
  // destructor could end the process.
  const bool cancellable = GetSystem().SetCancelState(false);
  try {
    CloseFile();  // a failing close still releases the descriptor
  } catch (const std::exception&) {
  }
  GetSystem().SetCancelState(cancellable);
}

std::string DummyGatewayTtyIOPort::ReadLine() { return ReadRequestLine(false); }

void DummyGatewayTtyIOPort::WriteLine(const std::string& text) { WriteReplyLine(text, false); }

void DummyGatewayTtyIOPort::Open(const std::string& path) { DoOpen(path); }

void DummyGatewayTtyIOPort::Close() { CloseFile(); }

void DummyGatewayTtyIOPort::SetInterrupt(bool) {}

}  // namespace tessaro_sensor_agent::gateway_protocol
