// The four workers of the agent: what each creates and runs, and how the
// agent thread stops it.
#include <utility>

#include "device_gateway/agent/agent_status_service.h"
#include "device_gateway/agent/agent_threads.h"
#include "device_gateway/database_client/database_service_client.h"
#include "device_gateway/handler/gateway_handler.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/sinks/sensor_data_sink_client.h"
#include "device_gateway/sinks/sensor_data_source_server.h"

namespace tessaro_sensor_agent {

// --- "thread-1" -------------------------------------------------------------

SensorDataSinkClientThread::SensorDataSinkClientThread(Pthread& agent_thread,
                                                       int unexpected_termination_signal,
                                                       SensorDataMessageQueue& queue,
                                                       std::string service_directory)
    : SensorDataSubThread("thread-1", agent_thread, unexpected_termination_signal, queue),
      service_directory_(std::move(service_directory)) {}

SensorDataSinkClientThread::~SensorDataSinkClientThread() = default;

void SensorDataSinkClientThread::Work() {
  sink_client_ = std::make_shared<SensorDataSinkClient>(service_directory_, queue_);
  // Ready only now: the server of "thread-3" needs the fan-out.
  MarkReady();
  sink_client_->Run();
}

void SensorDataSinkClientThread::Cancel() {
  if (sink_client_) sink_client_->Shutdown();
}

const char* SensorDataSinkClientThread::location() const {
  return "virtual void {anonymous}::SensorDataSinkClientThread::DoExecute()";
}

// --- "thread-2" -------------------------------------------------------------

GatewayThread::GatewayThread(Pthread& agent_thread, int unexpected_termination_signal,
                             SensorDataMessageQueue& queue, std::shared_ptr<GatewayHandler> handler)
    : SensorDataSubThread("thread-2", agent_thread, unexpected_termination_signal, queue),
      handler_(std::move(handler)) {
  set_test_done_stops_agent(true);
}

GatewayThread::~GatewayThread() = default;

void GatewayThread::Work() {
  handler_->set_sensor_data_message_queue(&queue_);
  MarkReady();
  handler_->Run();
}

void GatewayThread::Cancel() {
  handler_->Shutdown();
  Pthread::Cancel();
}

const char* GatewayThread::location() const {
  return "virtual void {anonymous}::GatewayThread::DoExecute()";
}

// --- "thread-3" -------------------------------------------------------------

SensorDataSourceServerThread::SensorDataSourceServerThread(
    Pthread& agent_thread, int unexpected_termination_signal, std::string service_directory,
    std::shared_ptr<SensorDataSinkClient> sink_client, ChildDeviceSet& child_device_set,
    DatabaseServiceClient& database_client, std::shared_ptr<AgentStatusService> status_service)
    : SubThread("thread-3", agent_thread, unexpected_termination_signal),
      service_directory_(std::move(service_directory)),
      sink_client_(std::move(sink_client)),
      child_device_set_(child_device_set),
      database_client_(database_client),
      status_service_(std::move(status_service)) {}

SensorDataSourceServerThread::~SensorDataSourceServerThread() = default;

void SensorDataSourceServerThread::Work() {
  // Created before the thread counts as ready, so that a Cancel always finds
  // a server to shut down (a server shut down before Run never starts).
  server_ = std::make_unique<SensorDataSourceServer>(service_directory_, sink_client_,
                                                     child_device_set_, database_client_);
  server_->set_status_service(status_service_);
  MarkReady();
  // The thread waits inside gRPC, which must not be unwound by a
  // cancellation: the server's Shutdown ends the wait instead, and the
  // cancellation that follows it is never taken.
  GetSystem().SetCancelState(false);
  server_->Run();
}

void SensorDataSourceServerThread::Cancel() {
  if (server_) server_->Shutdown();
  Pthread::Cancel();
}

const char* SensorDataSourceServerThread::location() const {
  return "virtual void {anonymous}::SensorDataSourceServerThread::DoExecute()";
}

// --- "thread-4" -------------------------------------------------------------

DatabaseServiceClientThread::DatabaseServiceClientThread(Pthread& agent_thread,
                                                         int unexpected_termination_signal,
                                                         DatabaseServiceClient& database_client)
    : SubThread("thread-4", agent_thread, unexpected_termination_signal),
      database_client_(database_client) {}

void DatabaseServiceClientThread::Work() {
  MarkReady();
  database_client_.Run();
}

void DatabaseServiceClientThread::Cancel() { database_client_.Shutdown(); }

const char* DatabaseServiceClientThread::location() const {
  return "virtual void {anonymous}::DatabaseServiceClientThread::DoExecute()";
}

}  // namespace tessaro_sensor_agent
