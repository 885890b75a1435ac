/*
 * Turns received messages into log lines. A caller passes the header and the decoded payload, and
 * overload resolution on the payload type picks the matching WriteVerboseLine. Each of these
 * starts its line with the type code from the header, followed by a fixed label and the payload
 * fields. The child report line works from a node record instead and gets its time through
 * LocalTimeText, which replaces a time it cannot convert with a placeholder. Number bases differ
 * between the lines, so check the format string before comparing values from two of them.
 */
#include "device_gateway/handler/handler_log_lines.h"

#include <exception>

#include "device_gateway/gateway_protocol/sensor_id.h"
#include "device_gateway/gateway_protocol/value_conversion.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

using namespace gateway_protocol;  // NOLINT: the payload records

namespace {

unsigned int TypeCode(const MessageHeader& header) {
  return static_cast<unsigned int>(header.message_type);
}

unsigned int NodeTypeNumber(NodeType type) { return static_cast<unsigned int>(type); }

// Gives the numeric ids separated by commas: ids 1 and 5 become "1,5", and an empty list gives an
// empty string.
std::string JoinSensorIds(const std::list<SensorId>& ids) {
  std::string joined;
  for (SensorId id : ids) {
    // An empty string marks the first id, which works because each id adds at least one digit; no
    // comma can lead or trail.
    if (!joined.empty()) joined += ',';
    joined += std::to_string(static_cast<unsigned int>(id));
  }
  return joined;
}

}  // namespace

std::string LocalTimeText(long long unix_time) {
  try {
    return ConvertUnixTimeToLocalTimeString(unix_time);
  } catch (const std::exception& e) {
    // The failure ends here with a log line and the placeholder, so a bad time costs a report its
    // time text but not the report itself.
    WriteLog(LogLevel::kErr, "failed to convert unix time to local time: %s", e.what());
    return kUnknownLocalTimeText;
  }
}

void WriteChildReportLine(LogLevel level, const ChildNode& node, long long unix_time,
                          unsigned int main_code, unsigned int subcode) {
  const std::string time_text = LocalTimeText(unix_time);
  const char* node_type = ConvertNodeTypeToCString(node.node_type);
  // Repeater number 0 means the child is not behind a repeater, and the suffix is left out. Child
  // 4 behind repeater 2 starts with "[CHILD:04]" and ends with "Via Repeater 02".
  if (node.repeater_child_number == 0) {
    WriteLog(level, "[CHILD:%02u][%s] Main: 0x%02X, Sub: 0x%02X, Node type: %s",
             static_cast<unsigned int>(node.child_number), time_text.c_str(), main_code, subcode,
             node_type);
  } else {
    WriteLog(level, "[CHILD:%02u][%s] Main: 0x%02X, Sub: 0x%02X, Node type: %s, Via Repeater %02u",
             static_cast<unsigned int>(node.child_number), time_text.c_str(), main_code, subcode,
             node_type, static_cast<unsigned int>(node.repeater_child_number));
  }
}

// The payload has no fields to show; the unnamed parameter is there only to select this overload.
void WriteVerboseLine(const MessageHeader& header, const InterruptPayload&) {
  WriteLog(LogLevel::kInfo, "%02X(Interrupt)", TypeCode(header));
}

void WriteVerboseLine(const MessageHeader& header, const ShutdownPayload&) {
  WriteLog(LogLevel::kInfo, "%02X(Shutdown)", TypeCode(header));
}

void WriteVerboseLine(const MessageHeader& header, const ParentDeviceInfoPayload& payload) {
  WriteLog(LogLevel::kInfo, "%02X(ParentDeviceInfo): %d, %d.%d, %04X, %d, %s", TypeCode(header),
           payload.protocol_version, payload.firmware_version_major, payload.firmware_version_minor,
           static_cast<unsigned int>(payload.pan_id), payload.channel_group_number,
           payload.serial_number.c_str());
}

// The log level is printed in decimal here but in hex in the child device's logging line, so a
// level of 10 reads "10" here and "A" there.
void WriteVerboseLine(const MessageHeader& header,
                      const ParentDeviceLoggingRequestPayload& payload) {
  WriteLog(LogLevel::kInfo, "%02X(ParenteviceLoggingRequest): %lld, %d, %02X, %02X, %02X",
           TypeCode(header), payload.unix_time, payload.log_level,
           static_cast<unsigned int>(payload.main_code),
           static_cast<unsigned int>(payload.subcode1),
           static_cast<unsigned int>(payload.subcode2));
}

void WriteVerboseLine(const MessageHeader& header, const TimeInfoRequestPayload&) {
  WriteLog(LogLevel::kInfo, "%02X(TimeInfoRequest)", TypeCode(header));
}

void WriteVerboseLine(const MessageHeader& header, const ChildNumberListRequestPayload&) {
  WriteLog(LogLevel::kInfo, "%02X(ChildNumberListReply)", TypeCode(header));
}

void WriteVerboseLine(const MessageHeader& header, const ChildDeviceConfigRequestPayload& payload) {
  WriteLog(LogLevel::kInfo, "%02X(ChildDeviceConfigRequest): %d", TypeCode(header),
           payload.child_number);
}

// Configuration ids appear as eight hex digits here and in the child's acceptance line, but in
// decimal in the state lines: id 255 is 000000FF here and 255 there.
void WriteVerboseLine(const MessageHeader& header,
                      const ParentDeviceAcceptedChildDeviceConfigPayload& payload) {
  WriteLog(LogLevel::kInfo, "%02X(ParentDeviceAcceptedChildDeviceConfig): %08X", TypeCode(header),
           payload.config_id);
}

void WriteVerboseLine(const MessageHeader& header,
                      const ChildDeviceAcceptedConfigPayload& payload) {
  WriteLog(LogLevel::kInfo, "%02X(ChildDeviceAcceptedConfig): %08X, %u", TypeCode(header),
           payload.config_id, static_cast<unsigned int>(payload.result));
}

// The tail shows the repeater number in parentheses, then the count of option sensors, then their
// ids. No repeater and sensors 1 and 5 give "(0)2, (1,5)"; without option sensors it ends in
// "(0)0, ()".
void WriteVerboseLine(const MessageHeader& header, const ChildDeviceJoinedPayload& payload) {
  const std::string ids = JoinSensorIds(payload.option_sensor_ids);
  WriteLog(LogLevel::kInfo, "%02X(ChildDeviceJoined): %u, %s, %u.%u, %u, %u, (%u)%zu, (%s)",
           TypeCode(header), static_cast<unsigned int>(payload.node_id),
           payload.serial_number.c_str(), static_cast<unsigned int>(payload.firmware_version_major),
           static_cast<unsigned int>(payload.firmware_version_minor),
           static_cast<unsigned int>(payload.child_number), NodeTypeNumber(payload.node_type),
           static_cast<unsigned int>(payload.repeater_child_number),
           payload.option_sensor_ids.size(), ids.c_str());
}

void WriteVerboseLine(const MessageHeader& header, const ChildDeviceOfflinedPayload& payload) {
  WriteLog(LogLevel::kInfo, "%02X(ChildDeviceOfflined): %u", TypeCode(header),
           static_cast<unsigned int>(payload.node_id));
}

// The codes are plain hex without padding, so code 5 reads "5" here but "05" in the child's
// logging line.
void WriteVerboseLine(const MessageHeader& header, const ChildDeviceErrorPayload& payload) {
  WriteLog(LogLevel::kInfo, "%02X(ChildDeviceError): %u, %lld, %X, %X", TypeCode(header),
           static_cast<unsigned int>(payload.node_id), payload.unix_time,
           static_cast<unsigned int>(payload.main_code),
           static_cast<unsigned int>(payload.subcode));
}

void WriteVerboseLine(const MessageHeader& header,
                      const ChildDeviceLoggingRequestPayload& payload) {
  WriteLog(LogLevel::kInfo, "%02X(ChildDeviceLoggingRequest): %u, %lld, %X, %02X, %02X",
           TypeCode(header), static_cast<unsigned int>(payload.node_id), payload.unix_time,
           static_cast<unsigned int>(payload.log_level),
           static_cast<unsigned int>(payload.main_code),
           static_cast<unsigned int>(payload.subcode));
}

// The whole block goes out in a single WriteLog call, as one log entry spanning several lines. A
// tool that reads the log line by line sees the type code only on the first of them.
void WriteVerboseLine(const MessageHeader& header, const ChildDeviceStatePayload& payload) {
  WriteLog(LogLevel::kInfo,
           "%02X(ChildDeviceState):\n"
           "    child number            : %u\n"
           "    node id                 : %u\n"
           "    online                  : %u\n"
           "    last rssi               : %d\n"
           "    tx power(dBm)           : %d\n"
           "    last unix timestamp     : %lld\n"
           "    current configuration id: %u\n"
           "    next configuration id   : %u",
           TypeCode(header), static_cast<unsigned int>(payload.child_number),
           static_cast<unsigned int>(payload.node_id), static_cast<unsigned int>(payload.online),
           static_cast<int>(payload.last_rssi), static_cast<int>(payload.tx_power_dbm),
           payload.last_unix_timestamp, payload.current_config_id, payload.next_config_id);
}

void WriteVerboseLine(const MessageHeader& header, const SensorDataPayload& payload) {
  WriteLog(LogLevel::kInfo, "%02X(SensorData): %u, %u, %lld", TypeCode(header),
           static_cast<unsigned int>(payload.node_id), static_cast<unsigned int>(payload.flags),
           payload.unix_time);
  for (const SensorRegister& reg : payload.registers) {
    // The register id packs two values: the bits from bit 12 up are printed as the first field,
    // and the masked low part is the sensor id, shown in hex and by name. An id of 0x2005 gives 2
    // as its first field.
    const unsigned int sensor_id = reg.id & kSensorIdMask;
    // Copied into a string because %s needs a terminating zero, which the raw value does not
    // promise. Output stops at the first zero byte, and an empty value leaves the field blank.
    const std::string value(reg.value.begin(), reg.value.end());
    WriteLog(LogLevel::kInfo, "Sensor register: %X, %X(%s), %X, %s",
             static_cast<unsigned int>(reg.id >> 12), sensor_id,
             ConvertSensorIdToCString(static_cast<SensorId>(sensor_id)),
             static_cast<unsigned int>(reg.event_id), value.c_str());
  }
}

// Prints the same fields in the same order as the verbose state block, on one line and without
// labels. A field added to one has to be added to the other to keep them parallel.
void WriteChildDeviceStateLine(const MessageHeader& header,
                               const ChildDeviceStatePayload& payload) {
  WriteLog(LogLevel::kInfo, "%02X: %u, %u, %u, %d, %d, %lld, %u, %u", TypeCode(header),
           static_cast<unsigned int>(payload.child_number),
           static_cast<unsigned int>(payload.node_id), static_cast<unsigned int>(payload.online),
           static_cast<int>(payload.last_rssi), static_cast<int>(payload.tx_power_dbm),
           payload.last_unix_timestamp, payload.current_config_id, payload.next_config_id);
}

}  // namespace tessaro_sensor_agent
