// The agent's SensorDataSource server: listens on
// "unix:" + service directory + "/sensor-data-source/__SERVICE__" (the
// directory is created with kSinkDirectoryMode, so that the group's
// applications add their sinks' sockets, and the socket lets the group
// connect) and answers with
// SensorDataSourceService on gRPC's own threads, and with the agent's
// status service beside it when one was given.
//
// Threads: "thread-3" constructs it and blocks in Run; the agent thread
// calls Shutdown at any time, also before Run has started the server.
#pragma once

#include <grpcpp/impl/service_type.h>
#include <grpcpp/server.h>

#include <memory>
#include <mutex>
#include <string>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/sinks/sensor_data_source_service.h"
#include "device_gateway/sinks/unix_socket_acceptor.h"

namespace tessaro_sensor_agent {

class ChildDeviceSet;
class DatabaseServiceClient;
class SensorDataSinkClient;

class SensorDataSourceServer : private NoCopy {
 public:
  // Builds the address; nothing listens yet. The sink client must exist; the
  // three objects outlive the server.
  SensorDataSourceServer(const std::string& service_directory,
                         std::shared_ptr<SensorDataSinkClient> sink_client,
                         ChildDeviceSet& child_device_set, DatabaseServiceClient& database_client);
  // Shuts a running server down.
  ~SensorDataSourceServer();

  // Creates the socket directory, starts the server and blocks until it has
  // been shut down. A failure to create the directory throws its
  // std::system_error; a server that cannot listen throws
  // std::runtime_error naming the address. After Shutdown it returns at once.
  void Run();
  // Makes Run return, once every call in progress has finished.
  void Shutdown();

  // Served beside SensorDataSource from the next Run on (the agent's status
  // service); set before Run.
  void set_status_service(std::shared_ptr<grpc::Service> service) {
    status_service_ = std::move(service);
  }

  static std::string GetAddress(const std::string& service_directory);
  const std::string& address() const { return address_; }

 private:
  // What Run creates: the server and the service it answers with.
  struct RunningPart {
    std::unique_ptr<SensorDataSourceService> service;
    std::unique_ptr<grpc::Server> server;
    std::unique_ptr<UnixSocketAcceptor> acceptor;  // stopped before the server goes
  };

  // Builds and starts the server; throws when it does not listen.
  std::unique_ptr<grpc::Server> StartServer(SensorDataSourceService& service,
                                            UnixSocketAcceptor& acceptor);

  std::string address_;
  std::shared_ptr<SensorDataSinkClient> sink_client_;
  ChildDeviceSet& child_device_set_;
  DatabaseServiceClient& database_client_;
  std::shared_ptr<grpc::Service> status_service_;

  std::mutex mutex_;                      // guards running_ and shutdown_requested_
  std::unique_ptr<RunningPart> running_;  // kept until destruction
  bool shutdown_requested_ = false;
};

}  // namespace tessaro_sensor_agent
