// How the agent's device events become the records it writes to the
// database service: the platform, the parent device, a joined child device
// and the state of a child's next configuration. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "database_service.pb.h"
#include "device_gateway/gateway_protocol/child_device_joined_payload.h"
#include "device_gateway/gateway_protocol/parent_device_payloads.h"

namespace tessaro_sensor_agent {

class ChildDevice;

// What the record of a child's next configuration slot is made of.
struct ChildDeviceNextSlot {
  std::string serial_number;
  unsigned char child_number = 0;
  unsigned int state = 0;  // a CurrentChildDeviceConfigState number
  unsigned int interval_of_measurement_ms = 0;
  signed char tx_power_dbm = 0;
  std::uint64_t event_configs = 0;  // bit n: SensorEventConfig value n
  std::string sensor_register_config;
  std::string final_sensor_register_config;
};

// The device's serial and child numbers and its next slot.
ChildDeviceNextSlot GetChildDeviceNextSlot(const ChildDevice& child_device);

tessaro_sensor_grpc_service::PlatformDevice MakePlatformDeviceRecord(
    const std::string& serial_number);

// The protocol version is not recorded.
tessaro_sensor_grpc_service::ParentDevice MakeParentDeviceRecord(
    const gateway_protocol::ParentDeviceInfoPayload& payload);

// The node ID is not recorded.
tessaro_sensor_grpc_service::ChildDevice MakeChildDeviceRecord(
    const gateway_protocol::ChildDeviceJoinedPayload& payload, bool online);

// States 1 to 5 keep their number, any other is UNKNOWN; the interval goes
// to seconds; the transmit power back to its level (9 dBm or less LOW, 10
// to 12 MID, 13 or more HIGH); event bits 0 to 10 become event configs in
// ascending order.
tessaro_sensor_grpc_service::CurrentChildDeviceConfig MakeCurrentChildDeviceConfigRecord(
    const ChildDeviceNextSlot& slot);

tessaro_sensor_grpc_service::TxPowerLevel TxPowerLevelFromDbm(signed char dbm);

}  // namespace tessaro_sensor_agent
