#include "device_gateway/gateway_protocol/gateway_handler.h"

namespace tessaro_sensor_agent::gateway_protocol {

GatewayHandler::~GatewayHandler() = default;

// A handler without requests of its own has nothing to hold back.
void GatewayHandler::InitializationSequenceStarted() {}
void GatewayHandler::InitializationSequenceEnded() {}
void GatewayHandler::ChildDeviceConfigReplySent(const ChildDeviceConfigReplyPayload&) {}

}  // namespace tessaro_sensor_agent::gateway_protocol
