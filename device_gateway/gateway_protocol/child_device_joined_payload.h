// ChildDeviceJoinedPayload: the parent device reports that a child device
// joined its network, with the option entries that say whether it is a
// repeater or reaches the parent device through one. Plain record; the
// gateway thread decodes it (the encoder serves tests and a simulated parent
// device).
//
// On the line: node_id (u8), serial number (14 bytes), firmware major and
// minor (u8 each), child_number (u8), options length L (u8), then option
// entries filling 2 * L bytes. Each entry is a tag byte, a length byte and a
// value:
//   tag 1: a repeater; no value (2 bytes counted)
//   tag 2: behind a repeater; value = repeater child number and one spare
//          byte (4 bytes counted)
//   other: a value of `length` bytes, skipped (length + 2 bytes counted)
#pragma once

#include <list>
#include <string>

#include "device_gateway/gateway_protocol/sensor_id.h"

namespace tessaro_sensor_agent::gateway_protocol {

struct ChildDeviceJoinedPayload {
  unsigned char node_id = 0;
  NodeType node_type = NodeType::kSensor;
  // Child number of the repeater the device reaches the parent through; 0
  // for a device that talks to the parent device directly.
  unsigned char repeater_child_number = 0;
  std::string serial_number;  // 14 characters on the line
  unsigned char firmware_version_major = 0;
  unsigned char firmware_version_minor = 0;
  unsigned char child_number = 0;
  // Not carried by the option entries that the parent device sends; the
  // decoder leaves it empty and the encoder does not write it.
  std::list<SensorId> option_sensor_ids;
};

// Decodes from `pos`, advancing it. node_type and repeater_child_number are 0
// unless an option entry sets them. An entry is always read whole, even past
// the option area; every field stays bounded by the end of the text. Throws
// Error "invalid message" or "not hex character: '<c>'".
void ReadData(const std::string& text, unsigned int& pos, ChildDeviceJoinedPayload& payload);

// Appends the payload with the option entries that the decoder reads back:
// for a repeater the entry 01 00; for a sensor node with a repeater child
// number the entry 02 02 <repeater child number> 00; none for a sensor node
// that reaches the parent device directly.
void WriteData(std::string& text, const ChildDeviceJoinedPayload& payload);

}  // namespace tessaro_sensor_agent::gateway_protocol
