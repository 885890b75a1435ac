/*
 * Plays the agent for the tests: it serves on the agent's socket, and every handler turns its
 * request into a Call and hands it to Record, which stores it, fills in the reply and wakes
 * waiting tests. Handlers run on gRPC's threads while tests read from their own, so the calls and
 * the refusal are touched only under the mutex. A refusal travels inside the reply, and the gRPC
 * status stays OK.
 */
#include "sensorctl/tests/fake_agent.h"

#include <stdexcept>

#include "database_service/testing/agent_socket_server.h"

namespace tessaro_sensor_agent::sensorctl {

namespace pb = tessaro_sensor_grpc_service;

FakeAgent::FakeAgent(const std::string& service_directory) {
  server_ = ServeOnAgentSocket(service_directory, this);
  // A destructor does not run after its constructor throws, so ~FakeAgent can use server_ without
  // a null check.
  if (!server_) throw std::runtime_error("fake agent cannot listen");
}

FakeAgent::~FakeAgent() {
  // Handlers still running after a second are cancelled, and Wait returns once they are done. Both
  // must happen here, before the mutex and the list they use are destroyed.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server_->Wait();
}

void FakeAgent::Refuse(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty reason switches back to success, since Record takes an empty text for no refusal.
  refusal_ = reason;
}

std::vector<FakeAgent::Call> FakeAgent::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::optional<FakeAgent::Call> FakeAgent::WaitForCall(const std::string& procedure,
                                                      std::chrono::milliseconds timeout,
                                                      std::size_t skip) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<Call> found;
  // The condition is checked before any waiting, so a timeout of 0 still finds a call already
  // recorded. Each check counts from the start of the list: with skip 1, the first match raises
  // seen to 1 and the second is returned.
  changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const Call& call : calls_) {
      if (call.procedure == procedure && seen++ == skip) {
        found = call;
        return true;
      }
    }
    return false;
  });
  return found;
}

void FakeAgent::Record(Call call, pb::ResultMessage* reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The database service's own calls are left out of the list but answered like the others,
  // refusal included.
  if (call.argument != "database-manager") calls_.push_back(std::move(call));
  reply->set_ok(refusal_.empty());
  reply->set_status_code(refusal_.empty() ? pb::STATUS_CODE_OK : pb::STATUS_CODE_RUNTIME_ERROR);
  reply->set_reason(refusal_.empty() ? "OK" : refusal_);
  changed_.notify_all();
}

grpc::Status FakeAgent::Register(grpc::ServerContext*, const pb::ApplicationMessage* request,
                                 pb::ResultMessage* reply) {
  Record({"Register", request->name(), {}}, reply);
  return grpc::Status::OK;
}

grpc::Status FakeAgent::Unregister(grpc::ServerContext*, const pb::ApplicationMessage* request,
                                   pb::ResultMessage* reply) {
  Record({"Unregister", request->name(), {}}, reply);
  return grpc::Status::OK;
}

grpc::Status FakeAgent::NotifyChildDeviceConfigChanged(
    grpc::ServerContext*, const pb::ChildDeviceConfigChangedMessage* request,
    pb::ResultMessage* reply) {
  Record({"NotifyChildDeviceConfigChanged", std::to_string(request->child_number()), {}}, reply);
  return grpc::Status::OK;
}

grpc::Status FakeAgent::NofityChildDeviceSensorCorrectionConfigChanged(
    grpc::ServerContext*, const pb::ChildDeviceSensorCorrectionConfigChangedMessage* request,
    pb::ResultMessage* reply) {
  Record({"NofityChildDeviceSensorCorrectionConfigChanged", request->serial_number(), {}}, reply);
  return grpc::Status::OK;
}

grpc::Status FakeAgent::RegisterSink(grpc::ServerContext*, const pb::SensorDataSinkMessage* request,
                                     pb::ResultMessage* reply) {
  Call call{"RegisterSink", request->name(), {}};
  for (int feature : request->features()) call.features.push_back(feature);
  Record(std::move(call), reply);
  return grpc::Status::OK;
}

}  // namespace tessaro_sensor_agent::sensorctl
