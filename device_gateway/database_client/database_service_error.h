// The error of a failed read from the database service: the getters of
// DatabaseServiceClient throw it with a text naming the procedure, its
// argument and the gRPC status or the service's reply. It also keeps the
// service's own status code and reason, for a caller that passes the
// failure on to an application.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "common.pb.h"

namespace tessaro_sensor_agent {

class DatabaseServiceError : public std::runtime_error {
 public:
  // No answer of the service (the call failed, the reply lacks what was
  // asked for): STATUS_CODE_RUNTIME_ERROR, and the text is the reason.
  explicit DatabaseServiceError(const std::string& what)
      : std::runtime_error(what),
        status_code_(tessaro_sensor_grpc_service::STATUS_CODE_RUNTIME_ERROR),
        reason_(what) {}
  // The service's refusal: its status code and reason.
  DatabaseServiceError(const std::string& what, tessaro_sensor_grpc_service::StatusCode status_code,
                       std::string reason)
      : std::runtime_error(what), status_code_(status_code), reason_(std::move(reason)) {}

  tessaro_sensor_grpc_service::StatusCode status_code() const { return status_code_; }
  const std::string& reason() const { return reason_; }

 private:
  tessaro_sensor_grpc_service::StatusCode status_code_;
  std::string reason_;
};

}  // namespace tessaro_sensor_agent
