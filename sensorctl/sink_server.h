// The gRPC server of the monitor's sink on its socket in the agent's
// socket directory. It refuses a socket that another program still listens
// on (gRPC would unlink it and take its place). Created and destroyed on the
// main thread; the service runs on gRPC's threads.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent::sensorctl {

class SinkServer : private NoCopy {
 public:
  // Creates the socket directory (kSinkDirectoryMode) when it is missing and starts
  // serving `service` on `socket_path`; throws Failure when it cannot.
  SinkServer(const std::string& socket_path, grpc::Service& service);
  // Shuts the server down; calls in progress get kShutdownGrace.
  ~SinkServer();

  static constexpr std::chrono::milliseconds kShutdownGrace{1000};

 private:
  std::unique_ptr<grpc::Server> server_;
};

// True when a program accepts connections on the Unix socket `path`.
bool SomethingListensOn(const std::string& path);

}  // namespace tessaro_sensor_agent::sensorctl
