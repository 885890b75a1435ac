// DatabaseRecordWriter: the records that the agent writes to the database
// service as things happen (platform, parent device, child devices, and the
// state of each child configuration). Every call only starts an
// asynchronous write and reports its own failures; none calls back into the
// caller. The database service client implements it; tests record the calls.
#pragma once

#include <string>

#include "device_gateway/gateway_protocol/child_device_joined_payload.h"
#include "device_gateway/gateway_protocol/parent_device_payloads.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class ChildDevice;

class DatabaseRecordWriter : private NoCopy {
 public:
  virtual ~DatabaseRecordWriter() = default;

  virtual void SetPlatformDevice(const std::string& serial_number) = 0;
  virtual void SetParentDevice(const gateway_protocol::ParentDeviceInfoPayload& payload) = 0;
  virtual void SetChildDevice(const gateway_protocol::ChildDeviceJoinedPayload& payload,
                              bool online) = 0;
  // Reads the device's serial number, child number and next configuration
  // slot before it returns. Called with the child device set's lock held: it
  // must not call back into the set.
  virtual void SetCurrentChildDeviceConfig(const ChildDevice& child_device) = 0;

 protected:
  DatabaseRecordWriter() = default;
};

}  // namespace tessaro_sensor_agent
