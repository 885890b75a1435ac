// The reading half of the database client: blocking calls of at most 5 s
// that return the stored configurations and corrections or throw
// DatabaseServiceError. Any thread may call them at once (the stub is safe
// for concurrent calls).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "database_service.grpc.pb.h"
#include "device_gateway/database_client/database_service_error.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class DatabaseServiceGrpcGetterClient : private NoCopy {
 public:
  using Stub = tessaro_sensor_grpc_service::DatabaseService::StubInterface;
  using ChildDeviceConfigPtr = std::shared_ptr<tessaro_sensor_grpc_service::ChildDeviceConfig>;
  using CorrectionConfigPtr =
      std::shared_ptr<tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig>;

  static constexpr long kCallDeadlineMilliseconds = 5000;

  void Init(std::shared_ptr<Stub> stub) { stub_ = std::move(stub); }

  // An ok reply without a configuration throws too: the callers need one.
  ChildDeviceConfigPtr GetChildDeviceConfig(unsigned char child_number);
  CorrectionConfigPtr GetChildDeviceSensorCorrectionConfig(const std::string& serial_number);
  std::vector<ChildDeviceConfigPtr> GetChildDeviceConfigAll();
  std::vector<CorrectionConfigPtr> GetChildDeviceSensorCorrectionConfigAll();

 private:
  // The stub; std::logic_error before Init.
  Stub& stub() const;

  std::shared_ptr<Stub> stub_;
};

}  // namespace tessaro_sensor_agent
