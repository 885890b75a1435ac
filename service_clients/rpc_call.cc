#include "service_clients/rpc_call.h"

#include <sys/stat.h>

#include "common.pb.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

bool SocketExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

std::string StatusCodeName(int code) {
  const std::string& name = tessaro_sensor_grpc_service::StatusCode_Name(
      static_cast<tessaro_sensor_grpc_service::StatusCode>(code));
  return name.empty() ? "status " + std::to_string(code) : name;
}

}  // namespace

std::shared_ptr<grpc::Channel> NewChannel(const Endpoint& endpoint) {
  return grpc::CreateChannel("unix:" + endpoint.socket_path, grpc::InsecureChannelCredentials());
}

void CheckStatus(const Endpoint& endpoint, const char* procedure, const grpc::Status& status) {
  switch (status.error_code()) {
    case grpc::StatusCode::OK:
      return;
    case grpc::StatusCode::UNAVAILABLE:
      // Say which of the two usual causes it is: no socket at all, or a
      // socket left behind by a program that is gone.
      throw ServiceUnavailable(
          endpoint.label + " is not running (" +
          (SocketExists(endpoint.socket_path) ? "nothing answers on '" : "no socket at '") +
          endpoint.socket_path + "')");
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      throw Failure(endpoint.label + " did not answer " + procedure + " within " +
                    std::to_string(kCallDeadline.count()) + " s");
    case grpc::StatusCode::UNIMPLEMENTED:
      throw Failure(endpoint.label + " does not offer " + procedure + " on '" +
                    endpoint.socket_path + "'");
    default:
      throw Failure(procedure + std::string(" to ") + endpoint.label + " failed: gRPC status " +
                    std::to_string(static_cast<int>(status.error_code())) + ": " +
                    status.error_message());
  }
}

Failure Refusal(const Endpoint& endpoint, const char* procedure, int status_code,
                const std::string& reason) {
  return Failure(endpoint.label + " refused " + procedure + ": " + StatusCodeName(status_code) +
                 (reason.empty() ? "" : ": " + reason));
}

}  // namespace tessaro_sensor_agent::sensorctl
