#include "device_gateway/sinks/sensor_data_sink_client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <sys/un.h>

#include <stdexcept>
#include <utility>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread_mutex.h"

namespace tessaro_sensor_agent {

using tessaro_sensor_grpc_service::SensorDataSink;

namespace {

constexpr char kUnixScheme[] = "unix:";

std::length_error TooManySinks(size_t max_sinks) {
  return std::length_error("too many sensor data sinks: at most " + std::to_string(max_sinks) +
                           " can be registered");
}

}  // namespace

SensorDataSinkClient::SensorDataSinkClient(const std::string& service_directory,
                                           SensorDataMessageQueue& queue, size_t max_sinks)
    : queue_(queue),
      max_sinks_(max_sinks),
      target_prefix_(kUnixScheme + service_directory + "/sensor-data-source/"),
      next_sweep_(gpr_inf_past(GPR_CLOCK_MONOTONIC)),
      next_no_sink_log_(gpr_inf_past(GPR_CLOCK_MONOTONIC)),
      next_overdue_check_(gpr_inf_future(GPR_CLOCK_MONOTONIC)) {
  target_prefix_.shrink_to_fit();
  PthreadMutexGuard lock(queue_.mutex());
  queue_.SetPushObserver([this] { WakeUp(); });
}

SensorDataSinkClient::~SensorDataSinkClient() {
  {
    PthreadMutexGuard lock(queue_.mutex());
    queue_.SetPushObserver(nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(completion_queue_mutex_);
    if (!completion_queue_shut_down_) {
      completion_queue_.Shutdown();
      completion_queue_shut_down_ = true;
    }
  }
  // The queue may be destroyed only when every call has come back.
  for (auto& entry : outstanding_) entry.second->TryCancel();
  void* tag;
  bool ok;
  while (completion_queue_.Next(&tag, &ok)) outstanding_.erase(tag);
}

void SensorDataSinkClient::Shutdown() {
  std::lock_guard<std::mutex> lock(completion_queue_mutex_);
  if (completion_queue_shut_down_) return;
  // The flag comes first so that the woken thread sees it; the wake-up
  // alarm must be set before the queue stops taking operations.
  shutdown_.store(true);
  ArmWakeUpLocked();
  completion_queue_.Shutdown();
  completion_queue_shut_down_ = true;
}

void SensorDataSinkClient::TestSocketPath(const std::string& name) const {
  // A longer path would be cut short in the socket address, and every call
  // would go to another file or fail.
  const size_t length = target_prefix_.size() - (sizeof kUnixScheme - 1) + name.size();
  if (length >= sizeof(sockaddr_un{}.sun_path)) {
    throw std::invalid_argument("sink socket path too long: " + std::to_string(length) +
                                " bytes, at most " +
                                std::to_string(sizeof(sockaddr_un{}.sun_path) - 1));
  }
}

void SensorDataSinkClient::AddSensorDataSink(const std::string& name, unsigned features) {
  TestSocketPath(name);
  // The channel connects lazily: an absent socket shows up as failing calls.
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateChannel(target_prefix_ + name, grpc::InsecureChannelCredentials());
  auto client =
      std::make_shared<SensorDataSinkGrpcClient>(SensorDataSink::NewStub(channel), name, features);
  ClientPtr old;
  bool stopped = false;
  {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    auto found = registry_.find(name);
    if (found == registry_.end()) {
      if (registry_.size() >= max_sinks_) throw TooManySinks(max_sinks_);
      registry_.emplace(name, client);
    } else {
      // The new client takes the name's messages from now on, and the old
      // one's backlog and figures once its call in flight has ended: no
      // message meant for the name goes uncounted.
      old = found->second;
      client->set_predecessor(old);
      {
        std::lock_guard<std::mutex> removed_lock(removed_mutex_);
        removed_.push_back(old);
        stopped = stopped_;
      }
      found->second = client;
    }
  }
  if (old) {
    old->MarkUnregistered();
    if (stopped) old->Finish();
  }
  WakeUp();  // a message may be waiting for its first sink
  // Returns when the fan-out has finished with the old client.
  if (old) old->WaitUntilFinished();
}

void SensorDataSinkClient::RemoveSensorDataSink(const std::string& name) {
  ClientPtr client;
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    auto found = registry_.find(name);
    if (found == registry_.end()) return;
    client = found->second;
    {
      std::lock_guard<std::mutex> removed_lock(removed_mutex_);
      removed_.push_back(client);
      stopped = stopped_;
    }
    registry_.erase(found);
  }
  client->MarkUnregistered();
  // Once Run has ended nobody else would finish the client.
  if (stopped) client->Finish();
  // The fan-out finishes a client without a call in flight at once.
  WakeUp();
  client->WaitUntilFinished();
}

SensorDataSinkClient::ClientList SensorDataSinkClient::GetActiveClientList() {
  ClientList clients;
  std::lock_guard<std::mutex> lock(registry_mutex_);
  for (const auto& entry : registry_) {
    if (entry.second->GetState() != SensorDataSinkState::kFinish) clients.push_back(entry.second);
  }
  return clients;
}

void SensorDataSinkClient::RemoveFinishedClient() {
  {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    for (auto it = registry_.begin(); it != registry_.end();) {
      if (it->second->GetState() == SensorDataSinkState::kFinish) {
        it = registry_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::lock_guard<std::mutex> lock(removed_mutex_);
  removed_.remove_if(
      [](const ClientPtr& client) { return client->GetState() == SensorDataSinkState::kFinish; });
}

void SensorDataSinkClient::RemoveUnregisteredClient(const Pthread* thread, void* tag) {
  ClientPtr client;
  {
    std::lock_guard<std::mutex> lock(removed_mutex_);
    for (auto it = removed_.begin(); it != removed_.end(); ++it) {
      if ((*it)->tag() == tag) {
        client = *it;
        removed_.erase(it);
        break;
      }
    }
  }
  if (!client) return;
  client->WriteResultLog(thread, "unregistered client removed");
  client->Finish();
  takeover_due_ = true;
}

void SensorDataSinkClient::RemoveUnregisteredClientInInitState() {
  std::lock_guard<std::mutex> lock(removed_mutex_);
  for (auto it = removed_.begin(); it != removed_.end();) {
    if ((*it)->GetState() == SensorDataSinkState::kInit) {
      (*it)->Finish();
      it = removed_.erase(it);
      takeover_due_ = true;
    } else {
      ++it;
    }
  }
}

void SensorDataSinkClient::ReleaseUnregisteringCallers() {
  std::lock_guard<std::mutex> lock(removed_mutex_);
  stopped_ = true;
  for (const ClientPtr& client : removed_) client->Finish();
  removed_.clear();
}

}  // namespace tessaro_sensor_agent
