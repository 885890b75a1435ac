// Fuzz target: request lines as the port returns them, through the CRC
// check, the header decoder and the endpoint's dispatch of every message
// type into a recording handler. No real I/O.
//
// Input: a flags byte, a byte naming the handler call that fails, then the
// lines, separated by '\n'. Flags:
//   bit 0  append the right CRC field to every line, so that the fuzzer gets
//          past the CRC check to the payload decoders
//   bit 1  negotiate with the first line before the conversation loop
//   bit 2  the handler answers configuration requests with a register list
//          that the wire format cannot carry
//   bit 3  the failing call throws Error; bit 4: it throws CancelRequest
//   bit 5  CTS is set: every reply is cancelled
// Checked besides the sanitizers: every written line is framed, hexadecimal
// and carries its CRC; no request gets more than one reply; every reply
// header carries the handler's pending request (a Nack none); the handler
// always gets a zeroed UnsentData.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/crc_ccitt.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"
#include "device_gateway/gateway_protocol/fuzz/fuzzed_lines.h"
#include "device_gateway/gateway_protocol/gateway_endpoint.h"
#include "device_gateway/gateway_protocol/hex_digit.h"
#include "device_gateway/gateway_protocol/message_header.h"
#include "device_gateway/gateway_protocol/tests/memory_io_port.h"
#include "device_gateway/gateway_protocol/tests/recording_gateway_handler.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

using fuzz::CrcField;
using fuzz::SplitLines;

constexpr const char* kCallNames[] = {
    "Interrupt",
    "Shutdown",
    "ParentDeviceInfo",
    "ParentDeviceLoggingRequest",
    "TimeInfoRequest",
    "ChildNumberListRequest",
    "ChildDeviceConfigRequest",
    "ParentDeviceAcceptedChildDeviceConfig",
    "ChildDeviceAcceptedConfig",
    "ChildDeviceJoined",
    "ChildDeviceOfflined",
    "ChildDeviceError",
    "ChildDeviceLoggingRequest",
    "ChildDeviceState",
    "Prepare SensorData",
    "SensorData",
    "InitializationSequenceStarted",
    "InitializationSequenceEnded",
};

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "request_line_fuzz: %s\n", what);
    std::abort();
  }
}

// Checks one framed reply and returns its header.
MessageHeader CheckReply(const std::string& framed) {
  Require(framed.size() >= 2 + 8 + 4 && framed.front() == ':' && framed.back() == '\r',
          "reply is not framed");
  const std::string body = framed.substr(1, framed.size() - 2);
  for (const char c : body) Require(IsHexChar(c), "reply holds a non-hex character");
  const std::string text = body.substr(0, body.size() - 4);
  Require(CrcField(text) == body.substr(body.size() - 4), "reply carries a wrong CRC");
  MessageHeader header;
  unsigned int pos = 0;
  ReadData(text, pos, header);
  return header;
}

void CheckReplies(const MemoryIOPort& port, const RecordingGatewayHandler& handler,
                  std::size_t request_lines) {
  Require(port.written().size() <= request_lines, "more replies than requests");
  for (const std::string& framed : port.written()) {
    const MessageHeader header = CheckReply(framed);
    if (header.message_type == MessageType::kNack) {
      Require(header.request == 0 && header.child_number == 0, "a Nack announces a request");
    } else {
      Require(header.request == handler.unsent.request &&
                  header.child_number == handler.unsent.child_number,
              "a reply lost the pending request");
    }
  }
  for (const RecordingGatewayHandler::Call& call : handler.calls()) {
    Require(call.name != "UnsentData not zeroed", "the handler got a used UnsentData");
  }
}

void Converse(MemoryIOPort& port, RecordingGatewayHandler& handler, bool negotiate) {
  std::unique_ptr<GatewayEndpoint> endpoint;
  if (negotiate) {
    try {
      endpoint = Negotiate(port, handler);
    } catch (const Error&) {
    } catch (const CrcError&) {
    } catch (const CancelRequest&) {
    }
    if (!endpoint) return;
  } else {
    endpoint = std::make_unique<GatewayEndpointV2>();
  }
  endpoint->Run(port, handler);
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro_sensor_agent::gateway_protocol;
  if (size < 2) return 0;
  const unsigned char flags = data[0];
  const char* failing_call = kCallNames[data[1] % (sizeof kCallNames / sizeof kCallNames[0])];

  MemoryIOPort port;
  const std::vector<std::string> lines = SplitLines(data + 2, size - 2, (flags & 0x01) != 0);
  for (const std::string& line : lines) port.Receive(line);
  port.set_cts((flags & 0x20) != 0);

  RecordingGatewayHandler handler;
  handler.unsent.request = kUnsentChildDeviceConfig;
  handler.unsent.child_number = data[1];
  handler.time_info.unix_time = 1700000000;
  handler.child_numbers.child_numbers = 0x8000000000000005ULL;
  handler.child_config.child_number = 3;
  handler.child_config.config_id = 0x30001;
  handler.child_config.registers.push_back({0x0001, 0, {'0', '1', '0', '2'}});
  if ((flags & 0x04) != 0) handler.child_config.registers.front().value.push_back('3');
  if ((flags & 0x08) != 0) handler.FailOn(failing_call, Error("fuzz"));
  if ((flags & 0x10) != 0) handler.FailOn(failing_call, CancelRequest("fuzz"));

  try {
    Converse(port, handler, (flags & 0x02) != 0);
  } catch (const std::logic_error& e) {
    // The port has run out of lines: the end of this conversation.
    Require(std::strcmp(e.what(), "MemoryIOPort: no line queued") == 0 && port.pending() == 0,
            "unexpected logic_error");
  }
  CheckReplies(port, handler, lines.size());
  return 0;
}
