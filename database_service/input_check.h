// Checks of the records that clients send, before anything is stored: empty
// keys, enum numbers outside their enum (proto3 keeps unknown numbers) and
// register-configuration texts. Each throws ServiceError
// STATUS_CODE_INVALID_MESSAGE with a reason naming the field. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "database_service.pb.h"

namespace tessaro_sensor_agent {

void CheckSerialNumber(const std::string& serial_number);
// A child number of the radio network: 1 to 255. Stored configurations of
// other numbers would reach no device and could grow the agent's start-up
// read past gRPC's message limit.
void CheckChildNumber(std::uint32_t child_number);
void CheckApplicationName(const std::string& name);

void CheckPlatformDevice(const tessaro_sensor_grpc_service::PlatformDevice& device);
void CheckParentDevice(const tessaro_sensor_grpc_service::ParentDevice& device);
void CheckChildDevice(const tessaro_sensor_grpc_service::ChildDevice& device);
void CheckChildDeviceConfig(const tessaro_sensor_grpc_service::ChildDeviceConfig& config);
void CheckSensorCorrectionConfig(
    const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig& config);
void CheckCurrentChildDeviceConfig(
    const tessaro_sensor_grpc_service::CurrentChildDeviceConfig& config);

}  // namespace tessaro_sensor_agent
