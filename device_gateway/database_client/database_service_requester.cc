/*
 * Binds each kind of write to its stub procedure and decides which pending write a new one
 * replaces. The constructors only store the message and a pointer to the PrepareAsync procedure;
 * Requester::PrepareAsyncRequest uses both later, and again for a restart, since the message stays
 * in the requester. The setter client's Send passes the new message to IsSameTarget of the pending
 * requesters: its type selects the overload, so a requester of another kind answers with the
 * base's false.
 */
#include "device_gateway/database_client/database_service_requester.h"

namespace tessaro_sensor_agent {

namespace service = tessaro_sensor_grpc_service;

PlatformDeviceRequester::PlatformDeviceRequester(std::shared_ptr<Stub> stub,
                                                 service::PlatformDeviceMessage message)
    : Requester(std::move(stub), std::move(message), &Stub::PrepareAsyncSetPlatformDevice) {}

// No key is compared: a new platform device write replaces a pending one even if the serial
// numbers differ.
bool PlatformDeviceRequester::IsSameTarget(const service::PlatformDeviceMessage&) const {
  return true;
}

void PlatformDeviceRequester::WriteRequestLog(const Pthread* thread, LogLevel level,
                                              const char* context) const {
  WriteLog(thread, level, "%s: platform-device(%s)", context,
           message().platform_device().serial_number().c_str());
}

ParentDeviceRequester::ParentDeviceRequester(std::shared_ptr<Stub> stub,
                                             service::ParentDeviceMessage message)
    : Requester(std::move(stub), std::move(message), &Stub::PrepareAsyncSetParentDevice) {}

// As with the platform device, a newer parent record replaces a pending one whatever its fields.
bool ParentDeviceRequester::IsSameTarget(const service::ParentDeviceMessage&) const { return true; }

void ParentDeviceRequester::WriteRequestLog(const Pthread* thread, LogLevel level,
                                            const char* context) const {
  const service::ParentDevice& record = message().parent_device();
  // The casts give each %d an int, whatever integer type the message field has.
  WriteLog(thread, level, "%s: parent-device(%s, %d.%d, %d, %d)", context,
           record.serial_number().c_str(), static_cast<int>(record.firmware_version().major()),
           static_cast<int>(record.firmware_version().minor()), static_cast<int>(record.pan_id()),
           static_cast<int>(record.channel_group_number()));
}

ChildDeviceRequester::ChildDeviceRequester(std::shared_ptr<Stub> stub,
                                           service::ChildDeviceMessage message)
    : Requester(std::move(stub), std::move(message), &Stub::PrepareAsyncSetChildDevice) {}

// The child number alone is the key. A new write for child 3 replaces a pending one for child 3
// even under another serial number, while one for child 4 is left alone.
bool ChildDeviceRequester::IsSameTarget(const service::ChildDeviceMessage& other) const {
  return message().child_device().child_number() == other.child_device().child_number();
}

void ChildDeviceRequester::WriteRequestLog(const Pthread* thread, LogLevel level,
                                           const char* context) const {
  const service::ChildDevice& record = message().child_device();
  WriteLog(thread, level, "%s: child-device(%s, %d, %d.%d)", context,
           record.serial_number().c_str(), static_cast<int>(record.child_number()),
           static_cast<int>(record.firmware_version().major()),
           static_cast<int>(record.firmware_version().minor()));
}

CurrentChildDeviceConfigRequester::CurrentChildDeviceConfigRequester(
    std::shared_ptr<Stub> stub, service::CurrentChildDeviceConfigMessage message)
    : Requester(std::move(stub), std::move(message),
                &Stub::PrepareAsyncSetCurrentChildDeviceConfig) {}

// State and register settings are not compared, so a newer state of a device replaces the older
// one still pending. Two empty serial numbers match as well.
bool CurrentChildDeviceConfigRequester::IsSameTarget(
    const service::CurrentChildDeviceConfigMessage& other) const {
  return message().current_child_device_config().serial_number() ==
         other.current_child_device_config().serial_number();
}

void CurrentChildDeviceConfigRequester::WriteRequestLog(const Pthread* thread, LogLevel level,
                                                        const char* context) const {
  const service::CurrentChildDeviceConfig& record = message().current_child_device_config();
  WriteLog(thread, level, "%s: current-child-device-config(%s, %d, %s)", context,
           record.serial_number().c_str(), static_cast<int>(record.state()),
           record.final_sensor_register_config().c_str());
}

}  // namespace tessaro_sensor_agent
