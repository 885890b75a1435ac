// Test helper: one Register or Unregister call to the agent's
// SensorDataSource server, for the tests that need a caller running as
// another user. Usage: ADDRESS register|unregister NAME. Prints the reply's
// reason on standard output; exit status 0 for an ok reply, 1 for a failure
// reply, 2 when the call itself failed or the usage was wrong.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "sensor_data_source.grpc.pb.h"

int main(int argc, char** argv) {
  namespace service = tessaro_sensor_grpc_service;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ADDRESS register|unregister NAME\n", argv[0]);
    return 2;
  }
  const bool registering = std::strcmp(argv[2], "register") == 0;
  if (!registering && std::strcmp(argv[2], "unregister") != 0) return 2;
  auto stub = service::SensorDataSource::NewStub(
      grpc::CreateChannel(argv[1], grpc::InsecureChannelCredentials()));
  service::ApplicationMessage request;
  request.set_name(argv[3]);
  service::ResultMessage reply;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  const grpc::Status status = registering ? stub->Register(&context, request, &reply)
                                          : stub->Unregister(&context, request, &reply);
  if (!status.ok()) {
    std::fprintf(stderr, "call failed: %s\n", status.error_message().c_str());
    return 2;
  }
  std::printf("%s\n", reply.reason().c_str());
  return reply.ok() ? 0 : 1;
}
