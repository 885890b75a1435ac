// One blocking gRPC call with the tool's deadline, and the texts that tell
// the operator what went wrong: nobody listening (ServiceUnavailable), no
// answer in time, or another failure of the call. Any thread.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <string>

#include "service_clients/failure.h"

namespace tessaro_sensor_agent::sensorctl {

inline constexpr std::chrono::seconds kCallDeadline{5};

// A service as the operator knows it: "the agent", "the database service",
// and the socket it listens on.
struct Endpoint {
  std::string label;
  std::string socket_path;
};

std::shared_ptr<grpc::Channel> NewChannel(const Endpoint& endpoint);

// Throws ServiceUnavailable or Failure for a status other than OK.
void CheckStatus(const Endpoint& endpoint, const char* procedure, const grpc::Status& status);

// The Failure for a reply whose `ok` is false.
Failure Refusal(const Endpoint& endpoint, const char* procedure, int status_code,
                const std::string& reason);

// Calls `method` of `stub` with a deadline of kCallDeadline and checks the
// gRPC status; the reply's own `ok` is the caller's to read.
template <typename Stub, typename Request, typename Reply>
Reply CallWithDeadline(const Endpoint& endpoint, const char* procedure, Stub& stub,
                       grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
                       const Request& request) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
  Reply reply;
  CheckStatus(endpoint, procedure, (stub.*method)(&context, request, &reply));
  return reply;
}

}  // namespace tessaro_sensor_agent::sensorctl
