// Test helper: a gRPC server on the agent's socket of a service directory
// (<directory>/sensor-data-source/__SERVICE__, made as the agent makes it),
// for the tests' fakes of the agent's services.
#pragma once

#include <grpcpp/grpcpp.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace tessaro_sensor_agent {

// Serves `service` there; null when the socket cannot be made.
inline std::unique_ptr<grpc::Server> ServeOnAgentSocket(const std::string& service_directory,
                                                        grpc::Service* service) {
  const std::string directory = service_directory + "/sensor-data-source";
  mkdir(directory.c_str(), 0700);
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + directory + "/__SERVICE__", grpc::InsecureServerCredentials());
  builder.RegisterService(service);
  return builder.BuildAndStart();
}

}  // namespace tessaro_sensor_agent
