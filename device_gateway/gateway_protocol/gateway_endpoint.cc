#include "device_gateway/gateway_protocol/gateway_endpoint.h"

#include <cstddef>
#include <string>

#include "device_gateway/gateway_protocol/endpoint_reply.h"
#include "device_gateway/gateway_protocol/endpoint_routes.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

constexpr unsigned char kSupportedProtocolVersion = 2;

// Decodes the header at the start of `line`; logs and returns false when the
// line holds none.
bool DecodeHeader(const std::string& line, unsigned int& pos, MessageHeader& header) {
  pos = 0;
  try {
    ReadData(line, pos, header);
    return true;
  } catch (const Error&) {
    WriteLog(LogLevel::kErr, "read-request-header-error(%ld): pos=%zu, request-data='%s'",
             static_cast<long>(__LINE__), static_cast<std::size_t>(pos), line.c_str());
    return false;
  }
}

// A damaged line is answered with a Nack that names the last line that
// arrived intact (`last_good_line`), since the damaged line's own header
// cannot be trusted. Before the first intact line there is nothing to name.
void AnswerDamagedLine(IOPort& port, const std::string& last_good_line) {
  MessageHeader header;
  unsigned int pos;
  if (!DecodeHeader(last_good_line, pos, header)) return;
  try {
    SendNack(port, header.sequence_number, kNackReasonCrcError);
  } catch (const CancelRequest& e) {
    Count(port.counters().cancelled_replies);
    WriteLog(LogLevel::kWarning, "cancel-request(%ld): %s", static_cast<long>(__LINE__), e.what());
  }
}

// Reads the next request into `line`. False after a damaged line, which
// leaves `line` as it was. A line with a character that is not a digit, or
// a stub of a line, is damaged just like one with a wrong CRC: the parent
// device sends it again after the Nack, where giving up the connection
// would lose it and the ones after it.
bool ReadRequest(IOPort& port, std::string& line) {
  try {
    line = port.ReadLineCrc();
    return true;
  } catch (const CrcError& e) {
    WriteLog(LogLevel::kWarning, "crc-error(%ld): %s", static_cast<long>(__LINE__), e.what());
  } catch (const MalformedLineError& e) {
    WriteLog(LogLevel::kWarning, "crc-error(%ld): %s", static_cast<long>(__LINE__), e.what());
  }
  AnswerDamagedLine(port, line);
  return false;
}

}  // namespace

GatewayEndpoint::~GatewayEndpoint() = default;

void GatewayEndpointV2::Run(IOPort& port, GatewayHandler& handler) {
  // The last request line that passed its CRC check.
  std::string line;
  for (;;) {
    if (!ReadRequest(port, line)) continue;
    MessageHeader header;
    unsigned int pos;
    if (!DecodeHeader(line, pos, header)) continue;
    const Route route = FindRoute(header.message_type);
    if (route == nullptr) {
      Count(port.counters().unknown_requests);
      WriteLog(LogLevel::kInfo, "unknown-request(%ld): type=%X, request-data='%s'",
               static_cast<long>(__LINE__), static_cast<unsigned int>(header.message_type),
               line.c_str());
      continue;
    }
    Exchange exchange{port,        handler, line, header, pos, initialization_sequence_ended_,
                      sensor_data_};
    try {
      if (route(exchange) == AfterRequest::kEndOfConversation) return;
    } catch (const CancelRequest& e) {
      Count(port.counters().cancelled_replies);
      WriteLog(LogLevel::kWarning, "cancel-request(%ld): %s", static_cast<long>(__LINE__),
               e.what());
    }
  }
}

std::unique_ptr<GatewayEndpoint> Negotiate(IOPort& port, GatewayHandler& handler) {
  const std::string line = port.ReadLineCrc();
  handler.InitializationSequenceStarted();
  MessageHeader header;
  unsigned int pos = 0;
  ReadData(line, pos, header);
  if (header.message_type != MessageType::kParentDeviceInfo) {
    throw Error("first message is not parent device information");
  }
  ParentDeviceInfoPayload payload;
  ReadData(line, pos, payload);
  if (payload.protocol_version != kSupportedProtocolVersion) {
    SendNack(port, header.sequence_number, kNackReasonUnsupportedProtocolVersion);
    return nullptr;
  }
  auto endpoint = std::make_unique<GatewayEndpointV2>();
  UnsentData unsent;
  handler.Handle(header, payload, unsent);
  SendReply(port, header.sequence_number, unsent, MessageType::kAck);
  return endpoint;
}

}  // namespace tessaro_sensor_agent::gateway_protocol
