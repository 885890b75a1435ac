// ChildDeviceSet: every child device the agent knows, the node IDs they
// joined with, the sensor corrections per serial number and the queue of
// child numbers whose next configuration waits to be fetched by the parent
// device. One per agent; every operation takes the set's single mutex for
// its whole run, so any thread may call any operation (agent thread at
// start, gateway thread, interrupt thread, sensor data source server).
// Nothing called under the lock calls back into the set.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "database_service.pb.h"
#include "device_gateway/devices/child_device.h"
#include "device_gateway/devices/database_record_writer.h"
#include "device_gateway/devices/sensor_data.h"
#include "device_gateway/gateway_protocol/payloads.h"
#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/pthread_mutex.h"

namespace tessaro_sensor_agent {

// A node-table entry: the device and its serial number as it joined.
struct ChildDeviceAndSerialNumber {
  std::shared_ptr<ChildDevice> child_device;
  std::string serial_number;
};

// A joined device as a status report shows it.
struct ChildDeviceSummary {
  unsigned char child_number = 0;
  std::string serial_number;
  gateway_protocol::NodeType node_type = gateway_protocol::NodeType::kSensor;
  unsigned char repeater_child_number = 0;
  unsigned int config_state = kConfigStateUnknown;  // of the last acceptance
};

class ChildDeviceSet : private NoCopy {
 public:
  ChildDeviceSet();

  // Devices 1 to `max_child_devices`, each with the default configuration as
  // its next one; existing entries are replaced.
  void SetDefaultConfig(unsigned char max_child_devices);
  // A new device for the configuration's child number (0 included) with the
  // configuration as its next one, replacing an entry; nothing is queued.
  // A child number above 255 is logged and ignored, here and in
  // PushPendingConfig.
  void AddInitialConfig(const tessaro_sensor_grpc_service::ChildDeviceConfig& config);
  // Rebuilds the child's next configuration under a new configuration ID and
  // queues the child once. Child number 0 is ignored.
  void PushPendingConfig(const tessaro_sensor_grpc_service::ChildDeviceConfig& config);
  // Sets the correction entry of the config's serial number; null is ignored.
  void SetSensorCorrectionConfig(
      std::shared_ptr<const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig> config);
  // Records the identity of a joined device and its node ID; configurations
  // are neither changed nor queued.
  void Join(const gateway_protocol::ChildDeviceJoinedPayload& payload);

  // Converts every register of the payload through the current
  // configuration of the device that joined with the payload's node ID,
  // appending to `data`; corrections of its serial number are applied first.
  // False for an unknown node ID. A conversion Error leaves the call; the
  // records appended before it stay in `data`.
  bool Convert(const gateway_protocol::SensorDataPayload& payload, std::string& serial_number,
               unsigned char& child_number, gateway_protocol::NodeType& node_type,
               unsigned char& repeater_child_number, std::list<gateway_protocol::SensorData>& data);
  // The identity of the device that joined with `node_id`; false, with the
  // outputs untouched, for an unknown node ID.
  bool Resolve(unsigned char node_id, std::string& serial_number, unsigned char& child_number,
               gateway_protocol::NodeType& node_type, unsigned char& repeater_child_number);

  // The number of devices and the set of child numbers 1 to 64.
  gateway_protocol::ChildNumberListReplyPayload GetChildNumberListPayload();
  // The child's configuration ID and the registers of its next
  // configuration; ID 0 and no registers for an unknown child and for a
  // device without a configuration (known only from a join).
  gateway_protocol::ChildDeviceConfigReplyPayload GetChildDeviceConfigReplyPayload(
      unsigned char child_number);
  // Unqueues a queued child once the reply with its configuration
  // `config_id` was written; queues it again when a newer configuration was
  // pushed meanwhile. A child that was not queued stays so.
  void RemovePendingConfig(unsigned char child_number, unsigned int config_id);

  // The parent device took the configuration: state WAITING, reported.
  void AcceptConfig(const gateway_protocol::ParentDeviceAcceptedChildDeviceConfigPayload& payload,
                    DatabaseRecordWriter& writer);
  // The child reported the outcome: the state follows the result and is
  // reported; result 0 makes the configuration current. Payloads for another
  // configuration ID than the device's are ignored.
  void AcceptConfig(const gateway_protocol::ChildDeviceAcceptedConfigPayload& payload,
                    DatabaseRecordWriter& writer);

  // Every device that joined since the agent started, by child number.
  std::vector<ChildDeviceSummary> GetJoinedDevices() const;

  bool HasPendingConfig() const;
  // The oldest queued child number; 0 when none is queued.
  unsigned char GetChildNumberOfFirstPendingConfig() const;

 private:
  using CorrectionConfig = tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig;

  // The device whose configuration ID is `config_id`, or null.
  ChildDevice* FindByConfigId(unsigned int config_id);
  void ApplyCorrections(const std::string& serial_number,
                        gateway_protocol::ChildDeviceProxy& proxy) const;

  // Guards every member below and every ChildDevice they point to.
  mutable PthreadMutexProcessPrivate mutex_;
  // Child number -> device.
  std::map<unsigned char, std::shared_ptr<ChildDevice>> devices_;
  // Node ID -> device and its serial number at join time.
  std::map<unsigned char, ChildDeviceAndSerialNumber> nodes_;
  // Serial number -> corrections; entries are replaced, never removed.
  std::map<std::string, std::shared_ptr<const CorrectionConfig>> corrections_;
  // Child numbers whose next configuration waits, oldest first, each once.
  std::list<unsigned char> pending_;
};

}  // namespace tessaro_sensor_agent
