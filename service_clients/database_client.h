// The tool's client of the database service: the few procedures the
// commands use, each with the tool's deadline. A record the service does not
// have comes back as nullopt; every other refusal or failure throws Failure
// (ServiceUnavailable when the service is not running). One command's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database_service.grpc.pb.h"
#include "device_gateway/platform/no_copy.h"
#include "service_clients/rpc_call.h"
#include "service_clients/sql_rows.h"

namespace tessaro_sensor_agent::sensorctl {

class DatabaseClient : private NoCopy {
 public:
  explicit DatabaseClient(const std::string& service_directory);

  std::optional<tessaro_sensor_grpc_service::PlatformDevice> GetPlatformDevice();
  std::optional<tessaro_sensor_grpc_service::ParentDevice> GetParentDevice();
  std::vector<tessaro_sensor_grpc_service::ChildDevice> GetChildDeviceAll();
  std::optional<tessaro_sensor_grpc_service::ChildDevice> GetChildDeviceByChildNumber(
      std::uint32_t child_number);
  std::optional<tessaro_sensor_grpc_service::ChildDevice> GetChildDeviceBySerialNumber(
      const std::string& serial_number);

  std::optional<tessaro_sensor_grpc_service::ChildDeviceConfig> GetChildDeviceConfig(
      std::uint32_t child_number);
  void SetChildDeviceConfig(const tessaro_sensor_grpc_service::ChildDeviceConfig& config);

  std::optional<tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig>
  GetSensorCorrectionConfig(const std::string& serial_number);
  void SetSensorCorrectionConfig(
      const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig& config);

  // One statement with its parameters bound as values, never spliced in.
  std::vector<SqlRow> ExecuteSql(const std::string& statement,
                                 const std::vector<std::string>& parameters);

  const Endpoint& endpoint() const { return endpoint_; }

 private:
  // False for STATUS_CODE_NOT_FOUND; throws for any other refusal.
  template <typename Reply>
  bool Found(const char* procedure, const Reply& reply) const;
  void ExpectOk(const char* procedure,
                const tessaro_sensor_grpc_service::ResultMessage& reply) const;

  Endpoint endpoint_;
  std::unique_ptr<tessaro_sensor_grpc_service::DatabaseService::Stub> stub_;
};

}  // namespace tessaro_sensor_agent::sensorctl
