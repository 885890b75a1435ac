// The DatabaseService procedures: each checks its input, runs one record
// group operation and answers with ok/status_code/reason. Called on gRPC's
// server threads, several at a time.
#pragma once

#include "database_service.grpc.pb.h"
#include "database_service/application_config_records.h"
#include "database_service/config_records.h"
#include "database_service/connection_pool.h"
#include "database_service/correction_records.h"
#include "database_service/device_records.h"
#include "database_service/group_commit.h"
#include "database_service/sql_executor.h"
#include "database_service/wall_clock.h"

namespace tessaro_sensor_agent {

// One instance serves all calls, and its methods take no lock, so safety between threads rests on
// the record groups. A procedure declared in the proto but not overridden here still compiles: the
// generated base answers it with UNIMPLEMENTED. `override` catches the opposite slip, a signature
// that no longer matches the proto.
class DatabaseServiceImpl final : public tessaro_sensor_grpc_service::DatabaseService::Service {
 public:
  // `max_client_bytes`: see SqlExecutor.
  DatabaseServiceImpl(ConnectionPool& pool, GroupCommitter& committer, WallClock clock,
                      std::int64_t max_client_bytes);

  using Context = grpc::ServerContext;
  using Result = tessaro_sensor_grpc_service::ResultMessage;
  using Void = tessaro_sensor_grpc_service::VoidMessage;

  // The Set procedures reply with a plain Result: the stored record is not echoed, so a client
  // that wants to see it has to call the matching Get.
  grpc::Status SetPlatformDevice(Context*,
                                 const tessaro_sensor_grpc_service::PlatformDeviceMessage*,
                                 Result*) override;
  // There is one platform device at most, so the request is Void and carries no key.
  grpc::Status GetPlatformDevice(
      Context*, const Void*, tessaro_sensor_grpc_service::PlatformDeviceResultMessage*) override;
  grpc::Status SetParentDevice(Context*, const tessaro_sensor_grpc_service::ParentDeviceMessage*,
                               Result*) override;
  grpc::Status GetParentDevice(Context*, const Void*,
                               tessaro_sensor_grpc_service::ParentDeviceResultMessage*) override;
  // Creates or replaces; there is no separate procedure for changing part of a record, so the
  // client sends all of its fields each time.
  grpc::Status SetChildDevice(Context*, const tessaro_sensor_grpc_service::ChildDeviceMessage*,
                              Result*) override;
  grpc::Status GetChildDeviceBySerialNumber(
      Context*, const tessaro_sensor_grpc_service::SerialNumberMessage*,
      tessaro_sensor_grpc_service::ChildDeviceResultMessage*) override;
  // Finds the device that holds the number now, which may be another one than at the last call. To
  // follow one physical device, look it up by serial number.
  grpc::Status GetChildDeviceByChildNumber(
      Context*, const tessaro_sensor_grpc_service::ChildNumberMessage*,
      tessaro_sensor_grpc_service::ChildDeviceResultMessage*) override;
  grpc::Status GetChildDeviceAll(
      Context*, const Void*, tessaro_sensor_grpc_service::ChildDeviceAllResultMessage*) override;
  grpc::Status SetChildDeviceConfig(Context*,
                                    const tessaro_sensor_grpc_service::ChildDeviceConfigMessage*,
                                    Result*) override;
  // Keyed by child number alone; no serial number is asked for or compared.
  grpc::Status GetChildDeviceConfig(
      Context*, const tessaro_sensor_grpc_service::ChildNumberMessage*,
      tessaro_sensor_grpc_service::ChildDeviceConfigResultMessage*) override;
  grpc::Status GetChildDeviceConfigAll(
      Context*, const Void*,
      tessaro_sensor_grpc_service::ChildDeviceConfigAllResultMessage*) override;
  grpc::Status DeleteChildDeviceConfig(Context*,
                                       const tessaro_sensor_grpc_service::ChildNumberMessage*,
                                       Result*) override;
  grpc::Status SetChildDeviceSensorCorrectionConfig(
      Context*, const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfigMessage*,
      Result*) override;
  // Keyed by serial number, so the answer does not depend on the child number the device holds.
  grpc::Status GetChildDeviceSensorCorrectionConfig(
      Context*, const tessaro_sensor_grpc_service::SerialNumberMessage*,
      tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfigResultMessage*) override;
  grpc::Status GetChildDeviceSensorCorrectionConfigAll(
      Context*, const Void*,
      tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfigAllResultMessage*) override;
  grpc::Status DeleteChildDeviceSensorCorrectionConfig(
      Context*, const tessaro_sensor_grpc_service::SerialNumberMessage*, Result*) override;
  // Takes only a name; the content is given afterwards through SetApplicationConfig.
  grpc::Status CreateApplicationConfig(Context*,
                                       const tessaro_sensor_grpc_service::ApplicationMessage*,
                                       Result*) override;
  grpc::Status DeleteApplicationConfig(Context*,
                                       const tessaro_sensor_grpc_service::ApplicationMessage*,
                                       Result*) override;
  grpc::Status SetApplicationConfig(Context*,
                                    const tessaro_sensor_grpc_service::ApplicationConfigMessage*,
                                    Result*) override;
  grpc::Status GetApplicationConfig(
      Context*, const tessaro_sensor_grpc_service::ApplicationMessage*,
      tessaro_sensor_grpc_service::ApplicationConfigResultMessage*) override;
  // The result is one JSON text whatever the statement, so the reply's type does not change with
  // the columns selected.
  grpc::Status ExecuteSQL(Context*, const tessaro_sensor_grpc_service::SQLMessage*,
                          tessaro_sensor_grpc_service::SQLResultMessage*) override;
  grpc::Status ExecuteMultiSQL(Context*, const tessaro_sensor_grpc_service::MultiSQLMessage*,
                               tessaro_sensor_grpc_service::SQLResultMessage*) override;
  // Write only: this service has no procedure that reads the current config back.
  grpc::Status SetCurrentChildDeviceConfig(
      Context*, const tessaro_sensor_grpc_service::CurrentChildDeviceConfigMessage*,
      Result*) override;

 private:
  // Holds references to the pool and the committer passed to the constructor, so it must be
  // destroyed before them.
  DeviceRecords devices_;
  ConfigRecords configs_;
  CorrectionRecords corrections_;
  ApplicationConfigRecords applications_;
  // The one member given the client byte limit; the record groups are built without it.
  SqlExecutor sql_;
};

}  // namespace tessaro_sensor_agent
