// Listens on a Unix socket and hands every connection to a running gRPC
// server by its descriptor, so that the server's handlers can ask the
// kernel who connected (GetPeerCredentials). gRPC's own listener would
// hide the descriptor. The socket file is made with mode 0660: the
// service directory's group may connect, others may not.
//
// Threads: the owner calls Start and Stop; the accept thread only accepts.
#pragma once

#include <grpcpp/server.h>

#include <memory>
#include <mutex>
#include <string>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class UnixSocketAcceptor : private NoCopy {
 public:
  // `path` is the socket's file name; nothing listens yet.
  explicit UnixSocketAcceptor(std::string path);
  // Stops the thread and removes the socket file.
  ~UnixSocketAcceptor();

  // Binds and listens (a socket file left by an earlier run is replaced)
  // and starts the accept thread, which feeds `server` until Stop. False
  // when the socket cannot be made; the reason is logged.
  bool Start(grpc::Server& server);
  // Stops accepting and removes the socket file; connections already handed
  // over stay with the server. Idempotent.
  void Stop();

 private:
  class AcceptThread;

  bool Listen();

  const std::string path_;
  std::mutex stop_mutex_;  // Stop may come from two threads (Shutdown, destructor)
  int listen_fd_ = -1;
  bool bound_ = false;  // the socket file is ours to remove
  int wake_fd_ = -1;    // eventfd that ends the accept thread
  std::unique_ptr<AcceptThread> thread_;
};

}  // namespace tessaro_sensor_agent
