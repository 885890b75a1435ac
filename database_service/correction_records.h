// The sensor corrections of each child device, by serial number: the whole
// list is written and read at once, in its order. Any thread; every write is
// one transaction.
#pragma once

#include <string>

#include "database_service.pb.h"
#include "database_service/connection_pool.h"
#include "database_service/group_commit.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class CorrectionRecords : private NoCopy {
 public:
  CorrectionRecords(ConnectionPool& pool, GroupCommitter& committer)
      : pool_(pool), committer_(committer) {}

  // Replaces the device's list (an empty list is stored as such).
  void Set(const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig& config,
           const Cancelled& cancelled);
  // False when nothing is stored for the serial number.
  bool Get(const std::string& serial_number,
           tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig* config);
  // Ordered by serial number.
  void GetAll(google::protobuf::RepeatedPtrField<
              tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig>* configs);
  // False when there was none.
  bool Delete(const std::string& serial_number, const Cancelled& cancelled);

 private:
  ConnectionPool& pool_;
  GroupCommitter& committer_;
};

}  // namespace tessaro_sensor_agent
