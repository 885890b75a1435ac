// GatewayHandler: the agent's side of every message kind of the serial
// protocol, as the endpoint (gateway_endpoint.h) calls it. The endpoint
// decodes a request, calls the matching operation and sends the reply the
// operation produced; UnsentData is zeroed before every call and rides in the
// reply header. All message operations run on the gateway thread.
//
// What the endpoint relies on: an operation that fails for this request only
// throws Error (the endpoint logs it and sends no reply); CancelRequest is
// logged as a cancelled request; every other exception ends the endpoint's
// Run.
#pragma once

#include "device_gateway/gateway_protocol/message_header.h"
#include "device_gateway/gateway_protocol/payloads.h"
#include "device_gateway/platform/no_copy.h"
#include "device_gateway/toml/value.h"

namespace tessaro_sensor_agent::gateway_protocol {

class GatewayHandler : private NoCopy {
 public:
  virtual ~GatewayHandler();

  // With the parsed handler configuration, at start-up.
  virtual void Init(const toml::Value& config) = 0;
  // The gateway thread's body: connects to the parent device and serves it.
  virtual void Run() = 0;
  // From the supervisor thread at shutdown, while Run may be active.
  virtual void Shutdown() = 0;

  virtual void Handle(const MessageHeader& header, const InterruptPayload& payload,
                      UnsentData& unsent) = 0;
  virtual void Handle(const MessageHeader& header, const ShutdownPayload& payload,
                      UnsentData& unsent) = 0;
  // During negotiation and for every later introduction of the parent device.
  virtual void Handle(const MessageHeader& header, const ParentDeviceInfoPayload& payload,
                      UnsentData& unsent) = 0;
  virtual void Handle(const MessageHeader& header, const ParentDeviceLoggingRequestPayload& payload,
                      UnsentData& unsent) = 0;
  virtual TimeInfoReplyPayload Handle(const MessageHeader& header,
                                      const TimeInfoRequestPayload& payload,
                                      UnsentData& unsent) = 0;
  virtual ChildNumberListReplyPayload Handle(const MessageHeader& header,
                                             const ChildNumberListRequestPayload& payload,
                                             UnsentData& unsent) = 0;
  virtual ChildDeviceConfigReplyPayload Handle(const MessageHeader& header,
                                               const ChildDeviceConfigRequestPayload& payload,
                                               UnsentData& unsent) = 0;
  virtual void Handle(const MessageHeader& header,
                      const ParentDeviceAcceptedChildDeviceConfigPayload& payload,
                      UnsentData& unsent) = 0;
  virtual void Handle(const MessageHeader& header, const ChildDeviceAcceptedConfigPayload& payload,
                      UnsentData& unsent) = 0;
  virtual void Handle(const MessageHeader& header, const ChildDeviceJoinedPayload& payload,
                      UnsentData& unsent) = 0;
  virtual void Handle(const MessageHeader& header, const ChildDeviceOfflinedPayload& payload,
                      UnsentData& unsent) = 0;
  virtual void Handle(const MessageHeader& header, const ChildDeviceErrorPayload& payload,
                      UnsentData& unsent) = 0;
  virtual void Handle(const MessageHeader& header, const ChildDeviceLoggingRequestPayload& payload,
                      UnsentData& unsent) = 0;
  virtual void Handle(const MessageHeader& header, const ChildDeviceStatePayload& payload,
                      UnsentData& unsent) = 0;
  // SensorData is acknowledged before it is converted: Prepare decides the
  // UnsentData of the Ack, and Handle does the work after the Ack has gone
  // out. Neither may keep a reference to the payload: the endpoint reuses it
  // for the next line.
  virtual void Prepare(const MessageHeader& header, const SensorDataPayload& payload,
                       UnsentData& unsent) = 0;
  virtual void Handle(const MessageHeader& header, const SensorDataPayload& payload) = 0;

  // After the first line of a connection has been read, whatever it holds.
  virtual void InitializationSequenceStarted();
  // After the first ChildNumberListReply of a connection has been sent.
  virtual void InitializationSequenceEnded();
  // After the ChildDeviceConfigReply `reply` has been written: the
  // configuration it names has reached the parent device. Not called when
  // the reply was dropped (CTS set, an encoding error).
  virtual void ChildDeviceConfigReplySent(const ChildDeviceConfigReplyPayload& reply);

 protected:
  GatewayHandler() = default;
};

}  // namespace tessaro_sensor_agent::gateway_protocol
