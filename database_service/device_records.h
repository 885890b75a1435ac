// The device records: the platform device and the parent device (one each),
// and the child devices, one per serial number and one per child number (a
// child number names the device that holds it now). Any thread; every write
// is one savepoint of a group commit and on storage when it returns; a write
// whose caller gave up before its turn is not run.
#pragma once

#include <cstdint>
#include <string>

#include "database_service.pb.h"
#include "database_service/connection_pool.h"
#include "database_service/group_commit.h"
#include "database_service/wall_clock.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class DeviceRecords : private NoCopy {
 public:
  DeviceRecords(ConnectionPool& pool, GroupCommitter& committer, WallClock clock)
      : pool_(pool), committer_(committer), clock_(std::move(clock)) {}

  void SetPlatformDevice(const tessaro_sensor_grpc_service::PlatformDevice& device,
                         const Cancelled& cancelled);
  // False when none is stored.
  bool GetPlatformDevice(tessaro_sensor_grpc_service::PlatformDevice* device);

  void SetParentDevice(const tessaro_sensor_grpc_service::ParentDevice& device,
                       const Cancelled& cancelled);
  bool GetParentDevice(tessaro_sensor_grpc_service::ParentDevice* device);

  // Replaces the record of the same serial number and the record of another
  // serial number that held the same child number.
  void SetChildDevice(const tessaro_sensor_grpc_service::ChildDevice& device,
                      const Cancelled& cancelled);
  bool GetChildDeviceBySerialNumber(const std::string& serial_number,
                                    tessaro_sensor_grpc_service::ChildDevice* device);
  bool GetChildDeviceByChildNumber(std::uint32_t child_number,
                                   tessaro_sensor_grpc_service::ChildDevice* device);
  // Ordered by child number.
  void GetChildDeviceAll(
      google::protobuf::RepeatedPtrField<tessaro_sensor_grpc_service::ChildDevice>* devices);

 private:
  ConnectionPool& pool_;
  GroupCommitter& committer_;
  const WallClock clock_;
};

}  // namespace tessaro_sensor_agent
