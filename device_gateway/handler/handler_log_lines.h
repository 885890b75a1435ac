// The log lines of the default gateway handler that several operations
// share: the verbose line of every received message (one INFO line per
// message when the handler runs verbose), the local time text of a time the
// parent device reported, and the identity of a child device as the
// "[CHILD:..]" lines show it. Gateway thread only; nothing here throws.
#pragma once

#include <string>

#include "device_gateway/gateway_protocol/message_header.h"
#include "device_gateway/gateway_protocol/payloads.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

// Shown where a time cannot be converted.
inline constexpr const char* kUnknownLocalTimeText = "----/--/-- --:--:--";

// The local time of `unix_time`, or kUnknownLocalTimeText after the ERR line
// "failed to convert unix time to local time: ...".
std::string LocalTimeText(long long unix_time);

// A child device as the node table knows it; an unknown node is child 0, a
// sensor node without repeater.
struct ChildNode {
  std::string serial_number;
  unsigned char child_number = 0;
  gateway_protocol::NodeType node_type = gateway_protocol::NodeType::kSensor;
  unsigned char repeater_child_number = 0;
};

// Logs "[CHILD:<nn>][<time>] Main: 0x.., Sub: 0x.., Node type: ..." and,
// through a repeater, ", Via Repeater <nn>".
void WriteChildReportLine(LogLevel level, const ChildNode& node, long long unix_time,
                          unsigned int main_code, unsigned int subcode);

// The verbose line of each message kind, led by its type in two hex digits.
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::InterruptPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::ShutdownPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::ParentDeviceInfoPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::ParentDeviceLoggingRequestPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::TimeInfoRequestPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::ChildNumberListRequestPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::ChildDeviceConfigRequestPayload& payload);
void WriteVerboseLine(
    const gateway_protocol::MessageHeader& header,
    const gateway_protocol::ParentDeviceAcceptedChildDeviceConfigPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::ChildDeviceAcceptedConfigPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::ChildDeviceJoinedPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::ChildDeviceOfflinedPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::ChildDeviceErrorPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::ChildDeviceLoggingRequestPayload& payload);
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::ChildDeviceStatePayload& payload);
// One line for the message, then one per register.
void WriteVerboseLine(const gateway_protocol::MessageHeader& header,
                      const gateway_protocol::SensorDataPayload& payload);

// The INFO line that every child device state report gets, verbose or not.
void WriteChildDeviceStateLine(const gateway_protocol::MessageHeader& header,
                               const gateway_protocol::ChildDeviceStatePayload& payload);

}  // namespace tessaro_sensor_agent
