#include "device_gateway/gateway_protocol/endpoint_routes.h"

#include <cstddef>
#include <type_traits>
#include <utility>

#include "device_gateway/gateway_protocol/endpoint_reply.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/payloads.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

unsigned int TypeCode(const Exchange& x) {
  return static_cast<unsigned int>(x.header.message_type);
}

// Decodes the payload from where the header ended; characters after it are
// ignored. Records without fields are not read at all.
template <typename Payload>
bool Decode(const Exchange& x, Payload& payload) {
  if constexpr (std::is_empty_v<Payload>) {
    static_cast<void>(x);
    static_cast<void>(payload);
    return true;
  } else {
    unsigned int pos = x.payload_pos;
    try {
      ReadData(x.line, pos, payload);
      return true;
    } catch (const Error&) {
      WriteLog(LogLevel::kErr, "read-data-error(%ld): pos=%zu, type=%X, request-data='%s'",
               static_cast<long>(__LINE__), static_cast<std::size_t>(pos), TypeCode(x),
               x.line.c_str());
      return false;
    }
  }
}

// Runs one handler operation; an Error costs only this request.
template <typename Call>
bool CallHandler(const Exchange& x, Call&& call) {
  try {
    call();
    return true;
  } catch (const Error&) {
    WriteLog(LogLevel::kErr, "handler-error(%ld): type=%X, request-data='%s'",
             static_cast<long>(__LINE__), TypeCode(x), x.line.c_str());
    return false;
  }
}

// Sends the reply. An Error while encoding or writing it (a register list
// that does not fit the wire format) drops the reply: the parent device asks
// again.
template <typename... Payload>
bool Reply(const Exchange& x, MessageType type, const UnsentData& unsent,
           const Payload&... payload) {
  try {
    SendReply(x.port, x.header.sequence_number, unsent, type, payload...);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// Requests the handler only takes note of; answered with Ack. True when the
// Ack went out.
template <typename Payload>
bool Acknowledge(Exchange& x) {
  Payload payload;
  if (!Decode(x, payload)) return false;
  UnsentData unsent;
  if (!CallHandler(x, [&] { x.handler.Handle(x.header, payload, unsent); })) return false;
  return Reply(x, MessageType::kAck, unsent);
}

template <typename Payload>
AfterRequest AcknowledgeRoute(Exchange& x) {
  Acknowledge<Payload>(x);
  return AfterRequest::kContinue;
}

// The conversation ends only once the parent device has its Ack.
AfterRequest ShutdownRoute(Exchange& x) {
  return Acknowledge<ShutdownPayload>(x) ? AfterRequest::kEndOfConversation
                                         : AfterRequest::kContinue;
}

// The reply payload that the handler returns for a request `Payload`.
template <typename Payload>
using ReplyOf = decltype(std::declval<GatewayHandler&>().Handle(
    std::declval<const MessageHeader&>(), std::declval<const Payload&>(),
    std::declval<UnsentData&>()));

// Requests answered with the payload the handler returns. True when the
// reply went out; `sent` then holds it.
template <typename Payload, MessageType kReplyType>
bool Answer(Exchange& x, ReplyOf<Payload>* sent = nullptr) {
  Payload payload;
  if (!Decode(x, payload)) return false;
  UnsentData unsent;
  ReplyOf<Payload> reply;
  if (!CallHandler(x, [&] { reply = x.handler.Handle(x.header, payload, unsent); })) {
    return false;
  }
  if (!Reply(x, kReplyType, unsent, reply)) return false;
  if (sent != nullptr) *sent = std::move(reply);
  return true;
}

template <typename Payload, MessageType kReplyType>
AfterRequest AnswerRoute(Exchange& x) {
  Answer<Payload, kReplyType>(x);
  return AfterRequest::kContinue;
}

// The first child number list that reaches the parent device ends the
// initialisation sequence.
AfterRequest ChildNumberListRoute(Exchange& x) {
  if (Answer<ChildNumberListRequestPayload, MessageType::kChildNumberListReply>(x) &&
      !x.initialization_sequence_ended) {
    x.initialization_sequence_ended = true;
    CallHandler(x, [&] { x.handler.InitializationSequenceEnded(); });
  }
  return AfterRequest::kContinue;
}

// A configuration is handed out only by a reply that was written: one that
// CTS cancelled or that could not be encoded leaves it pending.
AfterRequest ChildDeviceConfigRoute(Exchange& x) {
  ChildDeviceConfigReplyPayload reply;
  if (Answer<ChildDeviceConfigRequestPayload, MessageType::kChildDeviceConfigReply>(x, &reply)) {
    CallHandler(x, [&] { x.handler.ChildDeviceConfigReplySent(reply); });
  }
  return AfterRequest::kContinue;
}

// Sensor data is acknowledged before the handler converts it, so that the
// parent device is not kept waiting by the conversion.
AfterRequest SensorDataRoute(Exchange& x) {
  SensorDataPayload& payload = x.sensor_data;
  if (!Decode(x, payload)) return AfterRequest::kContinue;
  UnsentData unsent;
  if (!CallHandler(x, [&] { x.handler.Prepare(x.header, payload, unsent); }) ||
      !Reply(x, MessageType::kAck, unsent)) {
    return AfterRequest::kContinue;
  }
  CallHandler(x, [&] { x.handler.Handle(x.header, payload); });
  return AfterRequest::kContinue;
}

struct RouteEntry {
  MessageType type;
  Route route;
};

constexpr RouteEntry kRoutes[] = {
    {MessageType::kInterrupt, AcknowledgeRoute<InterruptPayload>},
    {MessageType::kShutdown, ShutdownRoute},
    {MessageType::kParentDeviceInfo, AcknowledgeRoute<ParentDeviceInfoPayload>},
    {MessageType::kParentDeviceLoggingRequest, AcknowledgeRoute<ParentDeviceLoggingRequestPayload>},
    {MessageType::kTimeInfoRequest,
     AnswerRoute<TimeInfoRequestPayload, MessageType::kTimeInfoReply>},
    {MessageType::kChildNumberListRequest, ChildNumberListRoute},
    {MessageType::kChildDeviceConfigRequest, ChildDeviceConfigRoute},
    {MessageType::kParentDeviceAcceptedChildDeviceConfig,
     AcknowledgeRoute<ParentDeviceAcceptedChildDeviceConfigPayload>},
    {MessageType::kChildDeviceAcceptedConfig, AcknowledgeRoute<ChildDeviceAcceptedConfigPayload>},
    {MessageType::kChildDeviceJoined, AcknowledgeRoute<ChildDeviceJoinedPayload>},
    {MessageType::kChildDeviceOfflined, AcknowledgeRoute<ChildDeviceOfflinedPayload>},
    {MessageType::kChildDeviceError, AcknowledgeRoute<ChildDeviceErrorPayload>},
    {MessageType::kChildDeviceLoggingRequest, AcknowledgeRoute<ChildDeviceLoggingRequestPayload>},
    {MessageType::kChildDeviceState, AcknowledgeRoute<ChildDeviceStatePayload>},
    {MessageType::kSensorData, SensorDataRoute},
};

}  // namespace

Route FindRoute(MessageType type) {
  for (const RouteEntry& entry : kRoutes) {
    if (entry.type == type) return entry.route;
  }
  return nullptr;
}

}  // namespace tessaro_sensor_agent::gateway_protocol
