// Prints child device configurations for the operator: the stored one (what
// the agent will send to the device) and the one the agent last reported for
// the device with its state (waiting, completed, failed ...). One command's
// thread.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "database_service.pb.h"
#include "service_clients/child_lookup.h"
#include "service_clients/database_client.h"

namespace tessaro_sensor_agent::sensorctl {

// The configuration's fields, one per line, each after `indent`.
void PrintChildDeviceConfig(std::ostream& out,
                            const tessaro_sensor_grpc_service::ChildDeviceConfig& config,
                            const std::string& indent);

// What the agent last reported for the device: the state, when, and the
// configuration; nullopt when it reported nothing.
struct ReportedConfig {
  tessaro_sensor_grpc_service::CurrentChildDeviceConfig current;
  std::int64_t updated_at = 0;
};

// Read with ExecuteSQL: by serial number when the device is known, else the
// latest report for the child number.
std::optional<ReportedConfig> ReadReportedConfig(DatabaseClient& database,
                                                 const ChildTarget& target);

void PrintReportedConfig(std::ostream& out, const ReportedConfig& reported);

}  // namespace tessaro_sensor_agent::sensorctl
