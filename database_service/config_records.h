// The configuration records: each child number's configuration, which
// applications write and the agent reads, and the state of each child
// device's configuration as the agent reports it (by serial number). Any
// thread; every write is one savepoint of a group commit and on storage when
// it returns; a write whose caller gave up before its turn is not run.
#pragma once

#include <cstdint>

#include "database_service.pb.h"
#include "database_service/connection_pool.h"
#include "database_service/group_commit.h"
#include "database_service/wall_clock.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class ConfigRecords : private NoCopy {
 public:
  ConfigRecords(ConnectionPool& pool, GroupCommitter& committer, WallClock clock)
      : pool_(pool), committer_(committer), clock_(std::move(clock)) {}

  void SetChildDeviceConfig(const tessaro_sensor_grpc_service::ChildDeviceConfig& config,
                            const Cancelled& cancelled);
  // False when none is stored for the child number.
  bool GetChildDeviceConfig(std::uint32_t child_number,
                            tessaro_sensor_grpc_service::ChildDeviceConfig* config);
  // Ordered by child number.
  void GetChildDeviceConfigAll(
      google::protobuf::RepeatedPtrField<tessaro_sensor_grpc_service::ChildDeviceConfig>* configs);
  // False when there was none.
  bool DeleteChildDeviceConfig(std::uint32_t child_number, const Cancelled& cancelled);

  void SetCurrentChildDeviceConfig(
      const tessaro_sensor_grpc_service::CurrentChildDeviceConfig& config,
      const Cancelled& cancelled);

 private:
  ConnectionPool& pool_;
  GroupCommitter& committer_;
  const WallClock clock_;
};

}  // namespace tessaro_sensor_agent
