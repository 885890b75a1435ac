// Test helper: converts registers the way the agent does, with the agent's
// own sensor proxies, and names each converted record as the simulator's
// record does (the agent's data type name; "rssi"/"lqi" for the repeater's
// link values, which the agent prints as "unknown").
#pragma once

#include <list>
#include <string>
#include <vector>

#include "device_gateway/devices/child_device_proxy.h"
#include "device_gateway/devices/sensor_data.h"

namespace tessaro_sensor_agent::parent_device_sim {

struct ConvertedValue {
  gateway_protocol::SensorId sensor;
  std::string type;
  double value;
};

inline std::string RecordTypeName(const gateway_protocol::SensorData& data) {
  using gateway_protocol::SensorDataType;
  if (data.type() == SensorDataType::kRepeaterRssi) return "rssi";
  if (data.type() == SensorDataType::kRepeaterLqi) return "lqi";
  return gateway_protocol::ConvertSensorDataTypeToCString(data.type());
}

// Converts one register; throws the proxy's Error.
inline std::vector<ConvertedValue> ConvertAsTheAgent(const gateway_protocol::SensorRegister& reg) {
  gateway_protocol::ChildDeviceProxy device;
  const auto sensor =
      static_cast<gateway_protocol::SensorId>(reg.id & gateway_protocol::kSensorIdMask);
  gateway_protocol::SensorProxy* proxy = device.GetSensorProxy(sensor);
  std::vector<ConvertedValue> values;
  if (proxy == nullptr) return values;
  std::list<gateway_protocol::SensorData> records;
  proxy->Convert(reg, records);
  for (const auto& record : records) {
    const double value = record.type() == gateway_protocol::SensorDataType::kRssi
                             ? static_cast<double>(record.int_value())
                             : record.double_value();
    values.push_back({record.sensor_id(), RecordTypeName(record), value});
  }
  return values;
}

}  // namespace tessaro_sensor_agent::parent_device_sim
