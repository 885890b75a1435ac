// The outcome of a service call that is not a success, with the status code
// and reason that go into the reply. Thrown by the record groups and the
// input checks, caught by the procedure handlers; any thread.
#pragma once

#include <stdexcept>
#include <string>

#include "common.pb.h"

namespace tessaro_sensor_agent {

class ServiceError : public std::runtime_error {
 public:
  ServiceError(tessaro_sensor_grpc_service::StatusCode code, const std::string& reason)
      : std::runtime_error(reason), code_(code) {}
  tessaro_sensor_grpc_service::StatusCode code() const { return code_; }

 private:
  tessaro_sensor_grpc_service::StatusCode code_;
};

inline ServiceError NotFound(const std::string& what) {
  return ServiceError(tessaro_sensor_grpc_service::STATUS_CODE_NOT_FOUND, what + " is not found");
}

inline ServiceError InvalidMessage(const std::string& reason) {
  return ServiceError(tessaro_sensor_grpc_service::STATUS_CODE_INVALID_MESSAGE, reason);
}

}  // namespace tessaro_sensor_agent
