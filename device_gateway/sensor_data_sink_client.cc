/*
 * Keeps the set of sinks and passes each one between the threads that register and unregister it
 * and the fan-out thread that delivers to it. A registered client sits in registry_; unregistering
 * moves it to removed_, wakes the fan-out and blocks until the client is finished. The fan-out
 * takes clients off removed_ by completion tag, by idle state, or all together when it ends. The
 * destructor drains the completion queue and uses outstanding_ without a lock, so the fan-out
 * thread must have ended by then.
 */
#include "device_gateway/sensor_data_sink_client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <utility>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread_mutex.h"

namespace tessaro_sensor_agent {

using tessaro_sensor_grpc_service::SensorDataSink;

SensorDataSinkClient::SensorDataSinkClient(const std::string& service_directory,
                                           SensorDataMessageQueue& queue)
    : queue_(queue), target_prefix_("unix:" + service_directory + "/sensor-data-source/") {
  target_prefix_.shrink_to_fit();
  PthreadMutexGuard lock(queue_.mutex());
  queue_.SetPushObserver([this] { WakeUp(); });
}

SensorDataSinkClient::~SensorDataSinkClient() {
  {
    // The observer holds a pointer to this object, so it is detached before anything it uses is
    // torn down.
    PthreadMutexGuard lock(queue_.mutex());
    queue_.SetPushObserver(nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(completion_queue_mutex_);
    // Shutdown may have been called before; the shared flag keeps the completion queue from being
    // shut down twice.
    if (!completion_queue_shut_down_) {
      completion_queue_.Shutdown();
      completion_queue_shut_down_ = true;
    }
  }
  // The queue may be destroyed only when every call has come back.
  for (auto& entry : outstanding_) entry.second->TryCancel();
  // Next returns false once the queue is shut down and empty. A wake-up alarm's tag may also come
  // back here; it is no key of outstanding_, so erasing it does nothing.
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

void SensorDataSinkClient::AddSensorDataSink(const std::string& name, unsigned features) {
  // Waits for the old client to be finished, so this must not run on the fan-out thread, which
  // would be waiting for itself.
  RemoveSensorDataSink(name);
  // The channel connects lazily: an absent socket shows up as failing calls.
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateChannel(target_prefix_ + name, grpc::InsecureChannelCredentials());
  auto client =
      std::make_shared<SensorDataSinkGrpcClient>(SensorDataSink::NewStub(channel), name, features);
  {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    // A concurrent registration of the same name got there first: keep it.
    registry_.emplace(name, std::move(client));
  }
  WakeUp();  // a message may be waiting for its first sink
}

void SensorDataSinkClient::RemoveSensorDataSink(const std::string& name) {
  ClientPtr client;
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(registry_mutex_);
    auto found = registry_.find(name);
    if (found == registry_.end()) return;
    // This reference keeps the client alive for the wait below after both lists have dropped
    // theirs.
    client = found->second;
    {
      // The client enters removed_ and stopped_ is read under one lock, the same that
      // ReleaseUnregisteringCallers holds. Either that method finds the client in the list and
      // finishes it, or stopped_ is already true here and this thread does it; the caller cannot
      // be left waiting.
      std::lock_guard<std::mutex> removed_lock(removed_mutex_);
      removed_.push_back(client);
      stopped = stopped_;
    }
    registry_.erase(found);
  }
  client->MarkUnregistered();
  // Once Run has ended nobody else would finish the client.
  if (stopped) client->Finish();
  // An idle fan-out finishes an idle client at once.
  WakeUp();
  // No mutex may be held here, since the fan-out takes the registry and removed-list mutexes on
  // its way to finishing clients.
  client->WaitUntilFinished();
}

SensorDataSinkClient::ClientList SensorDataSinkClient::GetActiveClientList() {
  // The list shares ownership, so its clients stay valid when they are unregistered meanwhile,
  // though their state may have changed since the check.
  ClientList clients;
  std::lock_guard<std::mutex> lock(registry_mutex_);
  for (const auto& entry : registry_) {
    if (entry.second->GetState() != SensorDataSinkState::kFinish) clients.push_back(entry.second);
  }
  return clients;
}

bool SensorDataSinkClient::HasActiveClient() {
  std::lock_guard<std::mutex> lock(registry_mutex_);
  for (const auto& entry : registry_) {
    if (entry.second->GetState() != SensorDataSinkState::kFinish) return true;
  }
  return false;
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
      // The tag is compared as an address and not dereferenced. One that matches no removed
      // client, such as that of a registered sink, leaves the list unchanged.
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
}

void SensorDataSinkClient::RemoveUnregisteredClientInInitState() {
  std::lock_guard<std::mutex> lock(removed_mutex_);
  for (auto it = removed_.begin(); it != removed_.end();) {
    // A client in another state stays listed, for RemoveUnregisteredClient to finish when its tag
    // comes back.
    if ((*it)->GetState() == SensorDataSinkState::kInit) {
      (*it)->Finish();
      it = removed_.erase(it);
    } else {
      ++it;
    }
  }
}

void SensorDataSinkClient::ReleaseUnregisteringCallers() {
  std::lock_guard<std::mutex> lock(removed_mutex_);
  // From here on RemoveSensorDataSink finishes its client itself; those already listed are
  // finished below, which lets their callers return.
  stopped_ = true;
  for (const ClientPtr& client : removed_) client->Finish();
  removed_.clear();
}

}  // namespace tessaro_sensor_agent
