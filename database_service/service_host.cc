/*
 * Builds the service's parts, opens a gRPC server on each of two Unix sockets and takes everything
 * down in a fixed order. Construction goes from directories to lock to database to the services
 * that use it. Start opens both sockets before the registrar runs, so that the sink can already be
 * reached when it is registered. Shutdown stops the committer only after both servers, so that
 * what their last calls queued can still be committed.
 */
#include "database_service/service_host.h"

#include <stdexcept>

#include "database_service/database_file_check.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/service_directory.h"

namespace tessaro_sensor_agent {
namespace {

// Creates what the instance lock needs before the lock member is built.
std::string PrepareDirectories(const DatabaseServiceOption& option) {
  MakeServiceSubdirectory(
      DirectoryName(ServiceHost::DatabaseSocketPath(option.service_directory_path)),
      kDatabaseDirectoryMode);
  MakeServiceSubdirectory(DirectoryName(ServiceHost::SinkSocketPath(option.service_directory_path)),
                          kSinkDirectoryMode);
  CreateDirectories(DirectoryName(option.database_file_path));
  return ServiceHost::DatabaseSocketPath(option.service_directory_path) + ".lock";
}

}  // namespace

std::string ServiceHost::DatabaseSocketPath(const std::string& service_directory) {
  return service_directory + "/database-service/__SERVICE__";
}

std::string ServiceHost::SinkSocketPath(const std::string& service_directory) {
  return service_directory + "/sensor-data-source/" + SinkRegistrar::kSinkName;
}

// The lock comes before ReadyDatabaseFile, so that a second instance fails without touching the
// database file in use. Initializers run in the order in which the header declares the members, so
// moving a declaration there changes this sequence.
ServiceHost::ServiceHost(const DatabaseServiceOption& option)
    : service_directory_(option.service_directory_path),
      lock_(PrepareDirectories(option)),
      pool_(ReadyDatabaseFile(option.database_file_path, option.replace_damaged_database),
            kMaxReaders),
      committer_(pool_),
      database_service_(pool_, committer_, SystemWallClock(), option.client_data_max_bytes),
      sensor_data_store_(
          committer_,
          RetentionLimits{option.sensor_data_max_age_seconds, option.sensor_data_max_messages},
          SystemWallClock()),
      sink_service_(sensor_data_store_),
      registrar_(option.service_directory_path) {
  WriteLog(LogLevel::kInfo, "database: '%s'", option.database_file_path.c_str());
}

// Runs while the members still exist, since the servers hold pointers to the service objects. It
// also ends the first server when Start threw on the second.
ServiceHost::~ServiceHost() { Shutdown(); }

std::unique_ptr<grpc::Server> ServiceHost::StartServer(const std::string& socket_path,
                                                       grpc::Service* service, int max_threads) {
  grpc::ServerBuilder builder;
  grpc::ResourceQuota quota(socket_path);
  builder.SetResourceQuota(quota.SetMaxThreads(max_threads));
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, kMaxIdleThreads);
  builder.AddListeningPort("unix:" + socket_path, grpc::InsecureServerCredentials());
  builder.RegisterService(service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) throw std::runtime_error("cannot listen on '" + socket_path + "'");
  // The socket file exists only once the server has started.
  LetGroupConnect(socket_path);
  WriteLog(LogLevel::kInfo, "listening on '%s'", socket_path.c_str());
  return server;
}

void ServiceHost::Start() {
  database_server_ = StartServer(DatabaseSocketPath(service_directory_), &database_service_,
                                 kMaxDatabaseServerThreads);
  sink_server_ =
      StartServer(SinkSocketPath(service_directory_), &sink_service_, kMaxSinkServerThreads);
  registrar_.Start();
}

void ServiceHost::Shutdown() {
  registrar_.Stop();
  WriteLog(LogLevel::kDebug, "shutting down the servers");
  // One point in time for both servers: if the sink server takes 3 of the 5 seconds, the database
  // server has 2 left.
  const auto deadline = std::chrono::system_clock::now() + kShutdownGrace;
  for (std::unique_ptr<grpc::Server>* server : {&sink_server_, &database_server_}) {
    // Null when Start did not get this far or an earlier Shutdown has reset it.
    if (*server) {
      (*server)->Shutdown(deadline);
      (*server)->Wait();
      server->reset();
    }
  }
  WriteLog(LogLevel::kDebug, "servers shut down");
  committer_.Stop();
}

}  // namespace tessaro_sensor_agent
