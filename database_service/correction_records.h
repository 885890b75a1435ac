// The sensor corrections of each child device, by serial number: the whole
// list is written and read at once, in its order. Any thread; every write is
// one transaction.
#pragma once

#include <string>

#include "database_service.pb.h"
#include "database_service/connection_pool.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class CorrectionRecords : private NoCopy {
 public:
  explicit CorrectionRecords(ConnectionPool& pool) : pool_(pool) {}

  // Replaces the device's list (an empty list is stored as such).
  void Set(const tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig& config);
  // False when nothing is stored for the serial number.
  bool Get(const std::string& serial_number,
           tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig* config);
  // Ordered by serial number.
  void GetAll(google::protobuf::RepeatedPtrField<
              tessaro_sensor_grpc_service::ChildDeviceSensorCorrectionConfig>* configs);
  // False when there was none.
  bool Delete(const std::string& serial_number);

 private:
  ConnectionPool& pool_;
};

}  // namespace tessaro_sensor_agent
