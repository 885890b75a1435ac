// The agent's side of the conversation with the parent device. Negotiate
// reads the parent device's first message and picks the endpoint of its
// protocol version; the endpoint's Run then reads one request after the
// other, lets the GatewayHandler answer it and writes the reply. Both run on
// the gateway thread only; an endpoint serves one connection.
#pragma once

#include <memory>

#include "device_gateway/gateway_protocol/gateway_handler.h"
#include "device_gateway/gateway_protocol/io_port.h"
#include "device_gateway/gateway_protocol/payloads.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent::gateway_protocol {

// The conversation of one protocol version.
class GatewayEndpoint : private NoCopy {
 public:
  virtual ~GatewayEndpoint();

  // Serves requests until the parent device's Shutdown has been answered.
  // Recovers from damaged (CrcError, MalformedLineError), malformed and
  // unknown requests and from handler Errors by logging them; every other
  // exception leaves Run.
  virtual void Run(IOPort& port, GatewayHandler& handler) = 0;

 protected:
  GatewayEndpoint() = default;
};

// Protocol version 2.
class GatewayEndpointV2 final : public GatewayEndpoint {
 public:
  GatewayEndpointV2() = default;
  void Run(IOPort& port, GatewayHandler& handler) override;

 private:
  // Set after the first ChildNumberListReply; the handler hears of it once.
  bool initialization_sequence_ended_ = false;
  // Decoding target of every SensorData line: reusing it keeps the register
  // list's nodes and value buffers from one line to the next.
  SensorDataPayload sensor_data_;
};

// Reads exactly one line and writes at most one reply. Returns the endpoint
// when the parent device introduced itself (ParentDeviceInfo) with protocol
// version 2, after the handler has seen the introduction and the Ack has
// gone out; returns null after a Nack (reason 0x20) for any other version.
// Throws Error "first message is not parent device information" for any
// other first message (nothing is sent), and passes on every error of the
// port, the decoder and the handler.
std::unique_ptr<GatewayEndpoint> Negotiate(IOPort& port, GatewayHandler& handler);

}  // namespace tessaro_sensor_agent::gateway_protocol
