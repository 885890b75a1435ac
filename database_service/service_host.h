// Everything the running service is made of: the database, the
// DatabaseService server on service directory + "/database-service/__SERVICE__",
// the "database-manager" sink server beside the agent's socket, and the
// registrar that keeps the sink registered with the agent. Constructed,
// started and shut down by the main thread.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "companion/directories.h"
#include "companion/sink_registrar.h"
#include "database_service/connection_pool.h"
#include "database_service/database_service_impl.h"
#include "database_service/group_commit.h"
#include "database_service/options.h"
#include "database_service/sensor_data_sink_service.h"
#include "database_service/sensor_data_store.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class ServiceHost : private NoCopy {
 public:
  // How long Shutdown lets calls in progress finish before cancelling them.
  static constexpr std::chrono::seconds kShutdownGrace{5};
  // Readers beside the one writer.
  static constexpr unsigned kMaxReaders = 4;
  // gRPC threads of each server at most. A call beyond them is refused with
  // RESOURCE_EXHAUSTED instead of costing another thread; client SQL, the
  // only kind of call that can last, holds a few of them at most.
  static constexpr int kMaxDatabaseServerThreads = 64;
  static constexpr int kMaxSinkServerThreads = 16;
  // gRPC threads of a server that stay, idle, for the next calls. Writes
  // that share a commit end together; with too few threads kept, those
  // beyond end and the next calls start new ones.
  static constexpr int kMaxIdleThreads = 16;

  // Creates the directories, takes the instance lock and opens (creating
  // or migrating) the database. Throws on any failure.
  explicit ServiceHost(const DatabaseServiceOption& option);
  ~ServiceHost();

  // Starts both servers and the registrar.
  void Start();
  // Stops the registrar, then both servers (calls in progress get
  // kShutdownGrace), then commits the sensor data still queued; the database
  // closes with the object.
  void Shutdown();

  static std::string DatabaseSocketPath(const std::string& service_directory);
  static std::string SinkSocketPath(const std::string& service_directory);

 private:
  std::unique_ptr<grpc::Server> StartServer(const std::string& socket_path, grpc::Service* service,
                                            int max_threads);

  const std::string service_directory_;
  InstanceLock lock_;
  ConnectionPool pool_;
  GroupCommitter committer_;
  DatabaseServiceImpl database_service_;
  SensorDataStore sensor_data_store_;
  SensorDataSinkService sink_service_;
  SinkRegistrar registrar_;
  std::unique_ptr<grpc::Server> database_server_;
  std::unique_ptr<grpc::Server> sink_server_;
};

}  // namespace tessaro_sensor_agent
