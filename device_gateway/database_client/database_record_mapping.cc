/*
 * Turns device state and protocol payloads into the protobuf records that the database client
 * sends. A child's next configuration takes two steps: GetChildDeviceNextSlot copies it out of the
 * device, and MakeCurrentChildDeviceConfigRecord converts that copy without touching the device
 * again. The other builders fill one record straight from their argument. No input is rejected
 * here: a record with an empty serial number is built like any other, and
 * DatabaseServiceClient::Write holds it back.
 */
#include "device_gateway/database_client/database_record_mapping.h"

#include "device_gateway/devices/child_device.h"

namespace tessaro_sensor_agent {
namespace {

namespace service = tessaro_sensor_grpc_service;

// Inclusive bound: higher bits of the mask are dropped without a log line, so a new event config
// above 10 is not recorded until this is raised.
constexpr unsigned kLastEventConfig = 10;

// Checks the range before the cast, so 0 or 6 becomes UNKNOWN instead of an unnamed enum value.
// The two bounds suffice only while the enum's values stay contiguous.
service::CurrentChildDeviceConfigState ConfigState(unsigned int state) {
  if (state >= service::CURRENT_CHILD_DEVICE_CONFIG_STATE_WAITING &&
      state <= service::CURRENT_CHILD_DEVICE_CONFIG_STATE_FAILED_INVALID_PARAMETER) {
    return static_cast<service::CurrentChildDeviceConfigState>(state);
  }
  return service::CURRENT_CHILD_DEVICE_CONFIG_STATE_UNKNOWN;
}

}  // namespace

// The slot owns copies of the strings, so it can outlive the device or a later change to it.
ChildDeviceNextSlot GetChildDeviceNextSlot(const ChildDevice& child_device) {
  ChildDeviceNextSlot slot;
  slot.serial_number = child_device.serial_number();
  slot.child_number = child_device.child_number();
  slot.state = child_device.next_state();
  slot.interval_of_measurement_ms = child_device.next_proxy().interval_of_measurement();
  slot.tx_power_dbm = child_device.next_proxy().tx_power_dbm();
  slot.event_configs = child_device.next_event_configs();
  slot.sensor_register_config = child_device.next_register_config();
  slot.final_sensor_register_config = child_device.next_final_register_config();
  return slot;
}

service::PlatformDevice MakePlatformDeviceRecord(const std::string& serial_number) {
  service::PlatformDevice record;
  record.set_serial_number(serial_number);
  return record;
}

service::ParentDevice MakeParentDeviceRecord(
    const gateway_protocol::ParentDeviceInfoPayload& payload) {
  service::ParentDevice record;
  record.set_serial_number(payload.serial_number);
  record.mutable_firmware_version()->set_major(payload.firmware_version_major);
  record.mutable_firmware_version()->set_minor(payload.firmware_version_minor);
  record.set_pan_id(payload.pan_id);
  record.set_channel_group_number(payload.channel_group_number);
  return record;
}

service::ChildDevice MakeChildDeviceRecord(
    const gateway_protocol::ChildDeviceJoinedPayload& payload, bool online) {
  service::ChildDevice record;
  record.set_serial_number(payload.serial_number);
  record.set_child_number(payload.child_number);
  record.mutable_firmware_version()->set_major(payload.firmware_version_major);
  record.mutable_firmware_version()->set_minor(payload.firmware_version_minor);
  record.set_online(online);
  // Any node type other than kRepeater is recorded as a sensor, unexpected values included.
  record.set_node_type(payload.node_type == gateway_protocol::NodeType::kRepeater
                           ? service::NODE_TYPE_REPEATER
                           : service::NODE_TYPE_SENSOR);
  record.set_repeater_child_number(payload.repeater_child_number);
  return record;
}

// The order of the tests matters: the second relies on the first having taken 9 and below.
// Negative powers are LOW.
service::TxPowerLevel TxPowerLevelFromDbm(signed char dbm) {
  if (dbm <= 9) return service::TX_POWER_LEVEL_LOW;
  if (dbm <= 12) return service::TX_POWER_LEVEL_MID;
  return service::TX_POWER_LEVEL_HIGH;
}

service::CurrentChildDeviceConfig MakeCurrentChildDeviceConfigRecord(
    const ChildDeviceNextSlot& slot) {
  service::CurrentChildDeviceConfig record;
  record.set_serial_number(slot.serial_number);
  record.set_state(ConfigState(slot.state));
  service::ChildDeviceConfig* config = record.mutable_child_device_config();
  config->set_child_number(slot.child_number);
  // Integer division drops the remainder: 1500 ms is recorded as 1 s, and 999 ms as 0.
  config->set_interval_of_measurement(slot.interval_of_measurement_ms / 1000);
  config->set_tx_power_level(TxPowerLevelFromDbm(slot.tx_power_dbm));
  // A mask of 0x405 has bits 0, 2 and 10 set and so adds the three event configs 0, 2 and 10.
  for (unsigned bit = 0; bit <= kLastEventConfig; ++bit) {
    if ((slot.event_configs >> bit) & 1u) {
      config->add_event_configs(static_cast<service::SensorEventConfig>(bit));
    }
  }
  config->set_sensor_register_config(slot.sensor_register_config);
  record.set_final_sensor_register_config(slot.final_sensor_register_config);
  return record;
}

}  // namespace tessaro_sensor_agent
