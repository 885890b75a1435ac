/*
 * Opens channels to Unix sockets and turns failed calls into exceptions with a text for the
 * operator. CheckStatus handles failures of the call itself and, when gRPC reports the service as
 * unavailable, inspects the socket file to find the likely reason. Refusal covers calls that went
 * through but whose reply says no.
 */
#include "service_clients/rpc_call.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common.pb.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

// Why a call to the socket at `path` found nobody: no socket, a socket
// left behind by a program that is gone, or one this user may not use (the
// service directory and its sockets are for the members of its group).
enum class Unreachable { kNoSocket, kNobodyAnswers, kPermissionDenied };

// Looks at the file after the call has failed, so it describes the state at that moment. The steps
// go from the path to the socket to the permissions; what passes them all is a socket without a
// listener.
Unreachable WhyUnreachable(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    // EACCES here means that a directory on the way may not be searched.
    return errno == EACCES ? Unreachable::kPermissionDenied : Unreachable::kNoSocket;
  }
  if (!S_ISSOCK(status.st_mode)) return Unreachable::kNoSocket;
  if (access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
    return Unreachable::kPermissionDenied;
  }
  return Unreachable::kNobodyAnswers;
}

std::string StatusCodeName(int code) {
  // The generated function gives an empty name for a number outside the enum, so an unknown code
  // 99 reads "status 99".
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
      switch (WhyUnreachable(endpoint.socket_path)) {
        case Unreachable::kPermissionDenied:
          // Not worth waiting for: the service may well be running.
          throw Failure("permission denied on '" + endpoint.socket_path + "': to reach " +
                        endpoint.label +
                        ", be a member of the group that owns the service directory");
        case Unreachable::kNobodyAnswers:
          throw ServiceUnavailable(endpoint.label + " is not running (nothing answers on '" +
                                   endpoint.socket_path + "')");
        case Unreachable::kNoSocket:
          break;
      }
      // Reached through the break for kNoSocket. Standing after the inner switch, the throw also
      // keeps control from falling into the deadline case.
      throw ServiceUnavailable(endpoint.label + " is not running (no socket at '" +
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

// Returns the exception instead of throwing it, so callers write the throw themselves.
Failure Refusal(const Endpoint& endpoint, const char* procedure, int status_code,
                const std::string& reason) {
  return Failure(endpoint.label + " refused " + procedure + ": " + StatusCodeName(status_code) +
                 (reason.empty() ? "" : ": " + reason));
}

}  // namespace tessaro_sensor_agent::sensorctl
