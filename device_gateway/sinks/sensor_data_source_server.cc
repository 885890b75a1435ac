/*
 * Runs the agent's gRPC server on a Unix socket, from creating the directory to tear-down. Run
 * builds service, acceptor and server under the mutex and then waits without it, while Shutdown,
 * from another thread, sets a flag and stops what Run has stored. The flag covers a Shutdown that
 * comes first: Run then starts nothing. What was started is kept until destruction, so the plain
 * pointers that both use outside the lock stay valid.
 */
#include "device_gateway/sinks/sensor_data_source_server.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <stdexcept>
#include <utility>

#include "device_gateway/platform/file_flags.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/service_directory.h"
#include "device_gateway/platform/service_manager_notice.h"
#include "device_gateway/platform/string_util.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {
namespace {

constexpr char kUnixScheme[] = "unix:";
// sizeof counts the terminating zero, so 6 - 1 gives 5.
constexpr size_t kUnixSchemeLength = sizeof kUnixScheme - 1;

}  // namespace

std::string SensorDataSourceServer::GetAddress(const std::string& service_directory) {
  return kUnixScheme + service_directory + "/sensor-data-source/__SERVICE__";
}

SensorDataSourceServer::SensorDataSourceServer(const std::string& service_directory,
                                               std::shared_ptr<SensorDataSinkClient> sink_client,
                                               ChildDeviceSet& child_device_set,
                                               DatabaseServiceClient& database_client)
    : address_(GetAddress(service_directory)),
      sink_client_(std::move(sink_client)),
      child_device_set_(child_device_set),
      database_client_(database_client) {
  address_.shrink_to_fit();
}

// Run must have returned by now, as its Wait uses the server destroyed here.
SensorDataSourceServer::~SensorDataSourceServer() {
  Shutdown();
  // The server goes before the service it calls.
  if (running_) running_->server.reset();
}

void SensorDataSourceServer::Run() {
  WriteLog(LogLevel::kDebug, "Start");
  const std::string directory = GetDirectoryName(address_.substr(kUnixSchemeLength));
  WriteLog(LogLevel::kDebug, "create directory: '%s'", directory.c_str());
  MakeServiceSubdirectory(directory, kSinkDirectoryMode);
  WriteLog(LogLevel::kDebug, "'%s': created", directory.c_str());

  grpc::Server* server = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the same lock that stores running_, so a Shutdown either is seen here or finds
    // the server to stop.
    if (shutdown_requested_) return;
    auto running = std::make_unique<RunningPart>();
    running->service = std::make_unique<SensorDataSourceService>(
        sink_client_, child_device_set_, database_client_,
        GetDirectoryName(directory) + "/database-service/__SERVICE__");
    running->acceptor = std::make_unique<UnixSocketAcceptor>(address_.substr(kUnixSchemeLength));
    // If this throws, running_ stays empty and the local parts are destroyed.
    running->server = StartServer(*running->service, *running->acceptor);
    server = running->server.get();
    running_ = std::move(running);
  }
  // Sent only once the server listens, since StartServer throws otherwise.
  NotifyServiceManagerReady();
  // Waits without the mutex, which Shutdown needs to find the server. A Shutdown that slips in
  // just before makes it return at once.
  server->Wait();
}

std::unique_ptr<grpc::Server> SensorDataSourceServer::StartServer(SensorDataSourceService& service,
                                                                  UnixSocketAcceptor& acceptor) {
  // No listening port of gRPC's own: the acceptor hands the connections
  // over, so that the handlers can tell who called.
  grpc::ServerBuilder builder;
  // The builder takes plain pointers, so both services have to outlive the server.
  builder.RegisterService(&service);
  if (status_service_ != nullptr) builder.RegisterService(status_service_.get());
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || !acceptor.Start(*server)) {
    if (server) server->Shutdown();
    throw std::runtime_error("sensor data source server cannot listen on '" + address_ + "'");
  }
  // gRPC reported port 1 for every Unix address it listened on.
  WriteLog(LogLevel::kDebug, "sensor data source server start: %d", 1);
  return server;
}

void SensorDataSourceServer::Shutdown() {
  grpc::Server* server = nullptr;
  UnixSocketAcceptor* acceptor = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_requested_ = true;
    if (running_) {
      server = running_->server.get();
      acceptor = running_->acceptor.get();
    }
  }
  // The acceptor stops first, so that it hands no new connection to a server that is shutting
  // down.
  if (acceptor != nullptr) acceptor->Stop();
  // Outside the lock: it waits for the calls in progress. The server lives
  // until this object goes.
  if (server != nullptr) server->Shutdown();
}

}  // namespace tessaro_sensor_agent
