// The error of a failed read from the database service: the getters of
// DatabaseServiceClient throw it with a text naming the procedure, its
// argument and the gRPC status or the service's reply.
#pragma once

#include <stdexcept>

namespace tessaro_sensor_agent {

class DatabaseServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tessaro_sensor_agent
