// ChildDevice: the agent's state of one child device: its identity from the
// last join, and two configuration slots, the configuration it runs now
// (current) and the one prepared for it (next), which is offered to the
// parent device until the child confirms it. Touched only under the lock of
// the ChildDeviceSet that owns it.
#pragma once

#include <cstdint>
#include <string>

#include "database_service.pb.h"
#include "device_gateway/devices/child_device_proxy.h"
#include "device_gateway/gateway_protocol/sensor_id.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

// States of a configuration slot: the values of CurrentChildDeviceConfigState.
inline constexpr unsigned int kConfigStateUnknown = 0;
inline constexpr unsigned int kConfigStateWaiting = 1;
inline constexpr unsigned int kConfigStateOffline = 2;
inline constexpr unsigned int kConfigStateCompleted = 3;
inline constexpr unsigned int kConfigStateFailed = 4;
inline constexpr unsigned int kConfigStateFailedInvalidParameter = 5;

// One configuration of a child device.
struct ChildDeviceConfigSlot {
  unsigned int state = kConfigStateUnknown;
  // The configuration as a proxy tree; the current slot's also converts the
  // device's sensor data.
  gateway_protocol::ChildDeviceProxy proxy;
  // Bit n set when SensorEventConfig value n was requested.
  std::uint64_t event_configs = 0;
  // The database's sensor_register_config text, as received.
  std::string register_config;
  // The encoded register list of the whole configuration (seven registers),
  // as the parent device gets it.
  std::string final_register_config;
};

class ChildDevice : private NoCopy {
 public:
  explicit ChildDevice(unsigned char child_number);

  unsigned char child_number() const { return child_number_; }
  // (child number << 16) | configuration sequence: names the next slot's
  // configuration.
  unsigned int config_id() const;
  unsigned short config_sequence() const { return config_sequence_; }
  // One up; after 0xFFFF comes 1.
  void AdvanceConfigSequence();

  const std::string& serial_number() const { return serial_number_; }
  gateway_protocol::NodeType node_type() const { return node_type_; }
  unsigned char repeater_child_number() const { return repeater_child_number_; }
  void set_serial_number(const std::string& serial_number) { serial_number_ = serial_number; }
  void set_node_type(gateway_protocol::NodeType node_type) { node_type_ = node_type; }
  void set_repeater_child_number(unsigned char number) { repeater_child_number_ = number; }

  ChildDeviceConfigSlot& current_slot() { return slots_[current_]; }
  const ChildDeviceConfigSlot& current_slot() const { return slots_[current_]; }
  ChildDeviceConfigSlot& next_slot() { return slots_[1 - current_]; }
  const ChildDeviceConfigSlot& next_slot() const { return slots_[1 - current_]; }

  // The next slot's fields, as the database record of the configuration
  // reads them.
  unsigned int next_state() const { return next_slot().state; }
  const gateway_protocol::ChildDeviceProxy& next_proxy() const { return next_slot().proxy; }
  std::uint64_t next_event_configs() const { return next_slot().event_configs; }
  const std::string& next_register_config() const { return next_slot().register_config; }
  const std::string& next_final_register_config() const {
    return next_slot().final_register_config;
  }
  void set_next_state(unsigned int state) { next_slot().state = state; }
  // The state that the last acceptance report (the parent's or the
  // child's) left; kConfigStateUnknown before any.
  unsigned int last_acceptance_state() const { return last_acceptance_state_; }
  void set_last_acceptance_state(unsigned int state) { last_acceptance_state_ = state; }

  // The next slot gets the default configuration and its final text; its
  // state, event configurations and register text stay.
  void SetNextConfig();
  // Builds the next slot from a database configuration. Invalid values are
  // logged and replaced, skipped or partly applied; never refused.
  void SetNextConfig(const tessaro_sensor_grpc_service::ChildDeviceConfig& config);
  // The child applied the next configuration: it becomes current, and the
  // other slot takes over a copy of it, so that the configuration offered
  // again under the same ID is the one the child runs.
  void MakeNextConfigCurrent();

  // Applies the correction entries to `proxy`; wrong entries are logged and
  // skipped.
  static void SetCorrectionConfig(
      gateway_protocol::ChildDeviceProxy& proxy,
      const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig& config);
  // The same for the current, then the next slot.
  void SetCorrectionConfig(
      const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig& config);

 private:
  void ApplyRegisterConfig(ChildDeviceConfigSlot& slot);

  const unsigned char child_number_;
  unsigned char current_ = 0;  // index of the current slot; the other is next
  unsigned short config_sequence_ = 1;
  unsigned int last_acceptance_state_ = kConfigStateUnknown;
  gateway_protocol::NodeType node_type_ = gateway_protocol::NodeType::kSensor;
  unsigned char repeater_child_number_ = 0;  // 0: joined without a repeater
  std::string serial_number_;
  ChildDeviceConfigSlot slots_[2];
};

}  // namespace tessaro_sensor_agent
