// The 4-byte header that starts every message of the serial protocol, the
// message type codes, and UnsentData, the agent's pending request that rides
// in the header of each of its replies. Plain records; the gateway thread
// encodes and decodes them.
#pragma once

#include <string>

namespace tessaro_sensor_agent::gateway_protocol {

// Message type codes. "From" tells which side sends the message.
enum class MessageType : unsigned char {
  kAck = 0x00,                                    // agent
  kNack = 0x01,                                   // agent
  kInterrupt = 0x02,                              // parent device
  kShutdown = 0x04,                               // parent device
  kParentDeviceInfo = 0x08,                       // parent device
  kParentDeviceLoggingRequest = 0x09,             // parent device
  kTimeInfoRequest = 0x10,                        // parent device
  kTimeInfoReply = 0x11,                          // agent
  kChildNumberListRequest = 0x20,                 // parent device
  kChildNumberListReply = 0x21,                   // agent
  kChildDeviceConfigRequest = 0x22,               // parent device
  kChildDeviceConfigReply = 0x23,                 // agent
  kParentDeviceAcceptedChildDeviceConfig = 0x24,  // parent device
  kChildDeviceAcceptedConfig = 0x25,              // parent device
  kChildDeviceJoined = 0x28,                      // parent device
  kChildDeviceOfflined = 0x29,                    // parent device
  kChildDeviceError = 0x2A,                       // parent device
  kChildDeviceLoggingRequest = 0x2B,              // parent device
  kChildDeviceState = 0x2C,                       // parent device
  kSensorData = 0x80,                             // parent device
};

// Values of UnsentData::request and MessageHeader::request.
enum UnsentRequest : unsigned char {
  kUnsentNothing = 0,
  kUnsentChildDeviceConfig = 1,  // child_number names the pending configuration
  kUnsentShutdown = 2,
};

struct MessageHeader {
  // Set by the parent device; a reply repeats the number of its request.
  unsigned char sequence_number = 0;
  // From the agent: its pending request (UnsentData); from the parent device:
  // decoded, not interpreted.
  unsigned char request = 0;
  unsigned char child_number = 0;
  // Any code may arrive on the line, also one without an enumerator.
  MessageType message_type = MessageType::kAck;
};

// What the agent wants from the parent device, filled by the gateway handler
// for every request it handles and copied into the reply header.
struct UnsentData {
  unsigned char request = kUnsentNothing;
  // For kUnsentChildDeviceConfig the child number whose configuration is
  // pending; otherwise 0.
  unsigned char child_number = 0;
};

// Decodes the header fields in wire order from `pos`, advancing it. Throws
// Error "invalid message" or "not hex character: '<c>'".
void ReadData(const std::string& text, unsigned int& pos, MessageHeader& header);
// Appends the 8 characters of the header.
void WriteData(std::string& text, const MessageHeader& header);

}  // namespace tessaro_sensor_agent::gateway_protocol
