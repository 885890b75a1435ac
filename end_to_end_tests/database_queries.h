// What the database service holds, asked directly over its gRPC socket the
// way an application would: the devices and the configuration state the
// agent reported. Each call has a 5 s deadline. Test thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "database_service.grpc.pb.h"

namespace tessaro_sensor_agent::end_to_end {

using DatabaseStub = tessaro_sensor_grpc_service::DatabaseService::Stub;

// Every child device recorded; empty when the call failed.
std::vector<tessaro_sensor_grpc_service::ChildDevice> ChildDevices(DatabaseStub& stub);
std::optional<tessaro_sensor_grpc_service::ParentDevice> ParentDevice(DatabaseStub& stub);
std::optional<tessaro_sensor_grpc_service::PlatformDevice> PlatformDevice(DatabaseStub& stub);

// The configuration the agent last reported for a child device.
struct ReportedConfig {
  tessaro_sensor_grpc_service::CurrentChildDeviceConfigState state;
  unsigned int interval_of_measurement = 0;
};
std::optional<ReportedConfig> ReportedChildConfig(DatabaseStub& stub,
                                                  const std::string& serial_number);

}  // namespace tessaro_sensor_agent::end_to_end
