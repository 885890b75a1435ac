// The applications' configurations: a JSON text under each application's
// name. Any thread; every write is one transaction.
#pragma once

#include <string>

#include "database_service.pb.h"
#include "database_service/connection_pool.h"
#include "database_service/group_commit.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class ApplicationConfigRecords : private NoCopy {
 public:
  // The configuration a created application starts with.
  static constexpr const char* kEmptyConfig = "{}";

  ApplicationConfigRecords(ConnectionPool& pool, GroupCommitter& committer)
      : pool_(pool), committer_(committer) {}

  // Creates the application with kEmptyConfig; an existing one keeps its
  // configuration.
  void Create(const std::string& name, const Cancelled& cancelled);
  // False when there was none.
  bool Delete(const std::string& name, const Cancelled& cancelled);
  // Creates or replaces. Throws ServiceError STATUS_CODE_INVALID_MESSAGE when
  // config_json is not JSON.
  void Set(const tessaro_sensor_grpc_service::ApplicationConfig& config,
           const Cancelled& cancelled);
  // False when none is stored under the name.
  bool Get(const std::string& name, tessaro_sensor_grpc_service::ApplicationConfig* config);

 private:
  ConnectionPool& pool_;
  GroupCommitter& committer_;
};

}  // namespace tessaro_sensor_agent
