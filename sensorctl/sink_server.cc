/*
 * Brings the sink's socket up in a fixed order: directory, probe for another listener, gRPC
 * server, then access for the group. The probe has to come before BuildAndStart, which would take
 * over a live socket, and the access after it, since the socket file exists only from then on.
 * Calls may arrive before the constructor returns, so the service must be ready beforehand and
 * outlive the server.
 */
#include "sensorctl/sink_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "device_gateway/platform/file_flags.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/service_directory.h"
#include "device_gateway/platform/system.h"
#include "service_clients/failure.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

// '/a/b' gives '/a', '/b' gives '/', and a bare name gives '.'.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool SomethingListensOn(const std::string& path) {
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  // The path must leave room for the closing zero, which the memset provides; a longer one cannot
  // be connected to.
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket(2)");
  // A socket file left behind by a program that has ended refuses the connection, so it does not
  // block a new start.
  const bool listening =
      connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return listening;
}

SinkServer::SinkServer(const std::string& socket_path, grpc::Service& service) {
  const std::string directory = DirectoryOf(socket_path);
  try {
    // The agent makes the directory the same way; whoever comes first.
    MakeServiceSubdirectory(directory, kSinkDirectoryMode);
  } catch (const std::system_error& e) {
    throw Failure("cannot create the socket directory '" + directory + "': " + e.what());
  }
  if (SomethingListensOn(socket_path)) {
    throw Failure("another program listens on '" + socket_path +
                  "' already; choose another name with --name");
  }
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket_path, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  server_ = builder.BuildAndStart();
  if (!server_) throw Failure("cannot listen on '" + socket_path + "'");
  // The agent, which connects, may be another user of the group.
  try {
    LetGroupConnect(socket_path);
  } catch (const std::system_error& e) {
    throw Failure(std::string("cannot open the socket to the group: ") + e.what());
  }
}

SinkServer::~SinkServer() {
  // Calls still running after 1000 ms are cancelled; Wait then returns once the shutdown is
  // complete.
  server_->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server_->Wait();
}

}  // namespace tessaro_sensor_agent::sensorctl
