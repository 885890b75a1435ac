// Test helper: a DatabaseRecordWriter that records what each call would have
// written, copying the fields the database record of a configuration reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_gateway/devices/child_device.h"
#include "device_gateway/devices/database_record_writer.h"

namespace tessaro_sensor_agent {

// Holds its own copies, so a test can still check what was recorded after the device has changed
// or is gone.
struct RecordedConfig {
  std::string serial_number;
  unsigned int child_number = 0;
  unsigned int config_id = 0;
  unsigned int state = 0;
  unsigned int interval_of_measurement = 0;
  int tx_power_dbm = 0;
  bool periodic_measurement = false;
  std::uint64_t event_configs = 0;
  std::string register_config;
  std::string final_register_config;
};

// Each override appends to the vector for its kind of call and nothing is removed here, so the
// order is kept within one kind but not between kinds.
class RecordingRecordWriter final : public DatabaseRecordWriter {
 public:
  void SetPlatformDevice(const std::string& serial_number) override {
    platform_devices.push_back(serial_number);
  }
  void SetParentDevice(const gateway_protocol::ParentDeviceInfoPayload& payload) override {
    parent_devices.push_back(payload.serial_number);
  }
  void SetChildDevice(const gateway_protocol::ChildDeviceJoinedPayload& payload,
                      bool online) override {
    // One string carries both facts: serial number "S1" with online false is stored as "S1
    // offline".
    child_devices.push_back(payload.serial_number + (online ? " online" : " offline"));
  }
  void SetCurrentChildDeviceConfig(const ChildDevice& device) override {
    RecordedConfig record;
    record.serial_number = device.serial_number();
    record.child_number = device.child_number();
    record.config_id = device.config_id();
    // From here on the values come from the device's next_ getters, while the serial number, child
    // number and config id above come from the plain ones. A test must therefore prepare the next
    // configuration before the call.
    record.state = device.next_state();
    record.interval_of_measurement = device.next_proxy().interval_of_measurement();
    record.tx_power_dbm = device.next_proxy().tx_power_dbm();
    record.periodic_measurement = device.next_proxy().IsPeriodicMeasurementEnabled();
    record.event_configs = device.next_event_configs();
    record.register_config = device.next_register_config();
    record.final_register_config = device.next_final_register_config();
    // Every call adds a record, even for a device already recorded, so repeated writes can be
    // counted.
    configs.push_back(record);
  }

  std::vector<std::string> platform_devices;
  std::vector<std::string> parent_devices;
  std::vector<std::string> child_devices;
  std::vector<RecordedConfig> configs;
};

}  // namespace tessaro_sensor_agent
