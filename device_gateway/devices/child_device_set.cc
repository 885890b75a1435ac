/*
 * Carries a child's configuration from the database to the device and its outcome back as a state.
 * A pushed configuration becomes the device's next one and queues the child number. The
 * configuration reply is built from that next one, and the child leaves the queue when the ID in
 * the written reply is still the device's own. Acceptances from the parent and the child are
 * matched by the same ID, and only the child's result 0 turns next into current. Joins run beside
 * this path and fill in the identity and the node table.
 */
#include "device_gateway/devices/child_device_set.h"

#include <algorithm>
#include <utility>

#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

namespace pb = tessaro_sensor_grpc_service;
namespace gp = gateway_protocol;

namespace {

// Child numbers that the child-number list can carry: bit n - 1 for n.
constexpr unsigned int kMaxListedChildNumber = 64;

// Child numbers are one byte on the serial line. A larger number from the
// database must not be cut down to the number of another device.
bool IsValidChildNumber(const pb::ChildDeviceConfig& config) {
  // 261 is 0x105 and a cast to one byte would make it 5. Number 0 passes here; PushPendingConfig
  // drops it itself.
  if (config.child_number() <= 0xFF) {
    return true;
  }
  WriteLog(LogLevel::kWarning, "child number out of range: %u", config.child_number());
  return false;
}

// The child number inside a configuration ID.
unsigned char ChildNumberOfConfigId(unsigned int config_id) {
  // Bits 16 to 23 hold the number: 0x050003 gives 5.
  return static_cast<unsigned char>((config_id >> 16) & 0xFF);
}

}  // namespace

ChildDeviceSet::ChildDeviceSet() { mutex_.Init(); }

void ChildDeviceSet::SetDefaultConfig(unsigned char max_child_devices) {
  PthreadMutexGuard guard(mutex_);
  // The counter is wider than the limit on purpose: with a maximum of 255 an unsigned char would
  // wrap to 0 and the loop would not end.
  for (unsigned int number = 1; number <= max_child_devices; ++number) {
    auto device = std::make_shared<ChildDevice>(static_cast<unsigned char>(number));
    device->SetNextConfig();
    devices_[static_cast<unsigned char>(number)] = std::move(device);
  }
}

void ChildDeviceSet::AddInitialConfig(const pb::ChildDeviceConfig& config) {
  if (!IsValidChildNumber(config)) {
    return;
  }
  const auto child_number = static_cast<unsigned char>(config.child_number());
  auto device = std::make_shared<ChildDevice>(child_number);
  device->SetNextConfig(config);
  PthreadMutexGuard guard(mutex_);
  // Replaces the map entry only. A node that joined before still holds the old device through its
  // own shared pointer until it joins again.
  devices_[child_number] = std::move(device);
}

void ChildDeviceSet::PushPendingConfig(const pb::ChildDeviceConfig& config) {
  if (!IsValidChildNumber(config)) {
    return;
  }
  const auto child_number = static_cast<unsigned char>(config.child_number());
  if (child_number == 0) {
    return;
  }
  PthreadMutexGuard guard(mutex_);
  auto found = devices_.find(child_number);
  if (found != devices_.end()) {
    // The device is changed in place, so node-table entries that share it see the new
    // configuration too. The new sequence makes late acceptances of the previous ID miss in
    // FindByConfigId.
    found->second->SetNextConfig(config);
    found->second->AdvanceConfigSequence();
  } else {
    auto device = std::make_shared<ChildDevice>(child_number);
    device->SetNextConfig(config);
    devices_.emplace(child_number, std::move(device));
  }
  // A child already waiting keeps its place in the queue; its reply will carry whatever
  // configuration is next by then.
  if (std::find(pending_.begin(), pending_.end(), child_number) == pending_.end()) {
    pending_.push_back(child_number);
  }
}

void ChildDeviceSet::SetSensorCorrectionConfig(std::shared_ptr<const CorrectionConfig> config) {
  if (!config) {
    return;
  }
  PthreadMutexGuard guard(mutex_);
  // The move is only a cast until the assignment runs, so the serial number is still readable for
  // the key.
  corrections_[config->serial_number()] = std::move(config);
}

void ChildDeviceSet::Join(const gp::ChildDeviceJoinedPayload& payload) {
  PthreadMutexGuard guard(mutex_);
  // A reference into the map: for an unknown child the lookup inserts a null pointer, which must
  // be filled before the lock is released because other methods dereference entries unchecked.
  std::shared_ptr<ChildDevice>& device = devices_[payload.child_number];
  if (!device) {
    // Known only from this join: it has no configuration yet.
    device = std::make_shared<ChildDevice>(payload.child_number);
  }
  device->set_serial_number(payload.serial_number);
  device->set_node_type(payload.node_type);
  device->set_repeater_child_number(payload.repeater_child_number);
  // The serial number is copied so that this node keeps its own even if another device later joins
  // under the same child number.
  nodes_[payload.node_id] = ChildDeviceAndSerialNumber{device, payload.serial_number};
}

gp::ChildNumberListReplyPayload ChildDeviceSet::GetChildNumberListPayload() {
  PthreadMutexGuard guard(mutex_);
  gp::ChildNumberListReplyPayload payload;
  // Counts every entry, also those the bit set cannot show: devices 1 and 70 give count 2 with
  // only bit 0 set.
  payload.count = static_cast<unsigned char>(devices_.size() & 0xFF);
  for (const auto& entry : devices_) {
    const unsigned int number = entry.first;
    if (number >= 1 && number <= kMaxListedChildNumber) {
      payload.child_numbers |= 1ULL << (number - 1);
    }
  }
  return payload;
}

gp::ChildDeviceConfigReplyPayload ChildDeviceSet::GetChildDeviceConfigReplyPayload(
    unsigned char child_number) {
  gp::ChildDeviceConfigReplyPayload reply;
  reply.child_number = child_number;
  PthreadMutexGuard guard(mutex_);
  const auto found = devices_.find(child_number);
  if (found == devices_.end()) {
    return reply;
  }
  const ChildDevice& device = *found->second;
  // A device known only from its join has no configuration yet: it is
  // answered as an unknown one is, with configuration ID 0 and no
  // registers. Its own ID would name an empty configuration that the parent
  // and the child could then confirm; failing would leave the request
  // unanswered, and the parent device would ask again and again.
  const std::string& final_text = device.next_final_register_config();
  if (final_text.empty()) return reply;
  reply.config_id = device.config_id();
  unsigned int pos = 0;
  gp::ReadData(final_text, pos, reply.registers);
  return reply;
}

void ChildDeviceSet::RemovePendingConfig(unsigned char child_number, unsigned int config_id) {
  if (child_number == 0) {
    return;
  }
  PthreadMutexGuard guard(mutex_);
  const auto queued = std::find(pending_.begin(), pending_.end(), child_number);
  if (queued == pending_.end()) {
    return;
  }
  pending_.erase(queued);
  // A configuration pushed since the reply was made keeps the child queued.
  const auto found = devices_.find(child_number);
  // Example: the reply carried 0x050001 and a push made it 0x050002 meanwhile. That push found
  // child 5 still queued and added nothing, so erasing alone would lose it. It goes to the back,
  // behind the other waiting children.
  if (found != devices_.end() && found->second->config_id() != config_id) {
    pending_.push_back(child_number);
  }
}

ChildDevice* ChildDeviceSet::FindByConfigId(unsigned int config_id) {
  const auto found = devices_.find(ChildNumberOfConfigId(config_id));
  // Comparing the whole ID, not just the child number, rejects answers to a configuration that has
  // since been replaced. The caller must hold the mutex while it uses the returned pointer.
  if (found == devices_.end() || found->second->config_id() != config_id) {
    return nullptr;
  }
  return found->second.get();
}

void ChildDeviceSet::AcceptConfig(const gp::ParentDeviceAcceptedChildDeviceConfigPayload& payload,
                                  DatabaseRecordWriter& writer) {
  PthreadMutexGuard guard(mutex_);
  ChildDevice* device = FindByConfigId(payload.config_id);
  if (device == nullptr) {
    return;
  }
  device->set_next_state(kConfigStateWaiting);
  device->set_last_acceptance_state(kConfigStateWaiting);
  writer.SetCurrentChildDeviceConfig(*device);
}

void ChildDeviceSet::AcceptConfig(const gp::ChildDeviceAcceptedConfigPayload& payload,
                                  DatabaseRecordWriter& writer) {
  PthreadMutexGuard guard(mutex_);
  ChildDevice* device = FindByConfigId(payload.config_id);
  if (device == nullptr) {
    return;
  }
  switch (payload.result) {
    case 0:
      device->set_next_state(kConfigStateCompleted);
      break;
    case 1:
      device->set_next_state(kConfigStateFailed);
      break;
    case 2:
      device->set_next_state(kConfigStateFailedInvalidParameter);
      break;
    case 255:
      device->set_next_state(kConfigStateOffline);
      break;
    default:
      break;  // a result without meaning leaves the state
  }
  // Copied for every result, since GetJoinedDevices reports this field and not the next state. An
  // unlisted result copies and writes the unchanged state.
  device->set_last_acceptance_state(device->next_state());
  writer.SetCurrentChildDeviceConfig(*device);
  // Must follow the write above: the writer reads the next configuration slot, which this step
  // makes current.
  if (payload.result == 0) {
    device->MakeNextConfigCurrent();
  }
}

std::vector<ChildDeviceSummary> ChildDeviceSet::GetJoinedDevices() const {
  PthreadMutexGuard guard(mutex_);
  std::vector<ChildDeviceSummary> joined;
  for (const auto& entry : devices_) {
    const ChildDevice& device = *entry.second;
    // Only Join sets a serial number here, so an empty one marks a device known just from its
    // configuration.
    if (device.serial_number().empty()) continue;
    joined.push_back(ChildDeviceSummary{device.child_number(), device.serial_number(),
                                        device.node_type(), device.repeater_child_number(),
                                        device.last_acceptance_state()});
  }
  return joined;
}

bool ChildDeviceSet::HasPendingConfig() const {
  PthreadMutexGuard guard(mutex_);
  return !pending_.empty();
}

unsigned char ChildDeviceSet::GetChildNumberOfFirstPendingConfig() const {
  PthreadMutexGuard guard(mutex_);
  // 0 can stand for an empty queue because PushPendingConfig never queues child number 0.
  return pending_.empty() ? 0 : pending_.front();
}

}  // namespace tessaro_sensor_agent
