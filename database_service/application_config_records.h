// The applications' configurations: a JSON text under each application's
// name. Any thread; every write is one transaction.
#pragma once

#include <string>

#include "database_service.pb.h"
#include "database_service/connection_pool.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class ApplicationConfigRecords : private NoCopy {
 public:
  // The configuration a created application starts with.
  static constexpr const char* kEmptyConfig = "{}";

  explicit ApplicationConfigRecords(ConnectionPool& pool) : pool_(pool) {}

  // Creates the application with kEmptyConfig; an existing one keeps its
  // configuration.
  void Create(const std::string& name);
  // False when there was none.
  bool Delete(const std::string& name);
  // Creates or replaces. Throws ServiceError STATUS_CODE_INVALID_MESSAGE when
  // config_json is not JSON.
  void Set(const tessaro_sensor_grpc_service::ApplicationConfig& config);
  // False when none is stored under the name.
  bool Get(const std::string& name, tessaro_sensor_grpc_service::ApplicationConfig* config);

 private:
  ConnectionPool& pool_;
};

}  // namespace tessaro_sensor_agent
