// ChildDeviceSet::Convert and Resolve: from a node ID to the device that
// joined with it, and the conversion of a sensor-data payload through that
// device's current configuration.
#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/devices/register_value.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

namespace gp = gateway_protocol;

namespace {

// The value of a register of a sensor without proxy: an unsigned
// little-endian number of 0, 1, 2, 4 or 8 bytes; 0 for any other length.
unsigned long long RawValueOf(const gp::SensorRegister& reg) {
  // Counts characters, two for each byte, so 16 characters are the 8 bytes that fill the result.
  const std::size_t characters = reg.value.size();
  if (characters != 0 && characters != 2 && characters != 4 && characters != 8 &&
      characters != 16) {
    return 0;
  }
  unsigned long long value = 0;
  unsigned int pos = 0;
  for (unsigned int shift = 0; pos < characters; shift += 8) {
    // The first byte is the lowest: bytes 0x34, 0x12 give 0x1234. The cast comes before the shift
    // because a promoted int could not be shifted by up to 56 bits.
    value |= static_cast<unsigned long long>(gp::ReadField<unsigned char>(reg.value, pos)) << shift;
  }
  return value;
}

void ConvertRegister(gp::ChildDeviceProxy& proxy, const gp::SensorRegister& reg,
                     std::list<gp::SensorData>& data) {
  // The mask serves only the lookup; the proxy gets the register with its full ID. ID 0 yields the
  // child proxy itself, so the device's own registers take this path too.
  gp::SensorProxy* chip =
      proxy.GetSensorProxy(static_cast<gp::SensorId>(reg.id & gp::kSensorIdMask));
  if (chip != nullptr) {
    chip->Convert(reg, data);
    return;
  }
  // Data without a proxy is kept as a raw number of unknown type, filed under the child device;
  // the register's ID is not passed on.
  data.push_back(gp::SensorData::Uint(gp::SensorId::kChildDevice, gp::SensorDataType::kUnknown,
                                      RawValueOf(reg)));
}

}  // namespace

void ChildDeviceSet::ApplyCorrections(const std::string& serial_number,
                                      gp::ChildDeviceProxy& proxy) const {
  // The caller must hold the mutex, as this reads the map and changes a device's proxy.
  if (corrections_.empty()) {
    return;
  }
  WriteLog(LogLevel::kDebug, "correction config map is not empty");
  const auto found = corrections_.find(serial_number);
  if (found == corrections_.end()) {
    return;
  }
  WriteLog(LogLevel::kDebug, "apply correction config to '%s'", serial_number.c_str());
  ChildDevice::SetCorrectionConfig(proxy, *found->second);
}

bool ChildDeviceSet::Convert(const gp::SensorDataPayload& payload, std::string& serial_number,
                             unsigned char& child_number, gp::NodeType& node_type,
                             unsigned char& repeater_child_number,
                             std::list<gp::SensorData>& data) {
  PthreadMutexGuard guard(mutex_);
  const auto found = nodes_.find(payload.node_id);
  if (found == nodes_.end()) {
    return false;
  }
  ChildDevice& device = *found->second.child_device;
  serial_number = found->second.serial_number;
  child_number = device.child_number();
  node_type = device.node_type();
  repeater_child_number = device.repeater_child_number();
  // Readings go through the current configuration, not the next: a pushed one has no effect here
  // until the child reports result 0.
  gp::ChildDeviceProxy& proxy = device.current_slot().proxy;
  // Runs for each payload, so a correction set after the join takes effect with the next data. It
  // must precede the loop, which converts through the same proxy.
  ApplyCorrections(serial_number, proxy);
  for (const gp::SensorRegister& reg : payload.registers) {
    ConvertRegister(proxy, reg, data);
  }
  return true;
}

bool ChildDeviceSet::Resolve(unsigned char node_id, std::string& serial_number,
                             unsigned char& child_number, gp::NodeType& node_type,
                             unsigned char& repeater_child_number) {
  PthreadMutexGuard guard(mutex_);
  const auto found = nodes_.find(node_id);
  if (found == nodes_.end()) {
    return false;
  }
  const ChildDevice& device = *found->second.child_device;
  // Taken from the node entry, as in Convert, so both name the same serial number for a node even
  // after another device joined under its child number.
  serial_number = found->second.serial_number;
  child_number = device.child_number();
  node_type = device.node_type();
  repeater_child_number = device.repeater_child_number();
  return true;
}

}  // namespace tessaro_sensor_agent
