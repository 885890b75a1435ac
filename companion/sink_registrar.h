// Keeps a companion program registered with the agent as a sensor-data sink
// (the database service as "database-manager" with every feature):
// registers as soon as the agent's socket is there, retries every few
// seconds while the agent does not answer, and registers again when the
// agent's socket is replaced (the agent restarted and forgot its sinks). Its
// own thread; Start, Stop and Unregister from the owner's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common.pb.h"
#include "device_gateway/platform/no_copy.h"

namespace grpc {
class ClientContext;
}

namespace tessaro_sensor_agent {

class SinkRegistrar : private NoCopy {
 public:
  static constexpr const char* kSinkName = "database-manager";
  // Longest pause between attempts, and between looks at the agent's socket
  // when no change is reported.
  static constexpr std::chrono::milliseconds kRetryInterval{3000};
  // First pause after a failed attempt; it doubles up to kRetryInterval. A
  // socket appears a moment before the agent's server accepts calls.
  static constexpr std::chrono::milliseconds kFirstRetry{100};
  // The agent first finishes an older registration of the same name.
  static constexpr std::chrono::seconds kCallDeadline{10};

  // The database service's registration: kSinkName with every feature.
  explicit SinkRegistrar(std::string service_directory);
  // The sink `name` taking `features`.
  SinkRegistrar(std::string service_directory, std::string name,
                std::vector<tessaro_sensor_grpc_service::SensorDataFeature> features);
  ~SinkRegistrar();

  // Before Start: `settled` is called once, on the registrar's thread, after
  // its first look at the agent: true when it registered, false when the
  // agent's socket was not there or the agent did not take the
  // registration (the registrar goes on trying).
  void OnFirstLook(std::function<void(bool registered)> settled) {
    first_look_ = std::move(settled);
  }
  void Start();
  // Cancels a call in progress and joins the thread.
  void Stop();
  // After Stop: tells a running agent that the sink goes. The agent answers
  // once it has finished its calls to the sink, so the sink's server must
  // still serve. False (logged) when the agent could not be told.
  bool Unregister();

 private:
  // Tells one socket file from its successor.
  struct SocketIdentity {
    dev_t device;
    ino_t inode;
    std::time_t change_seconds;
    long change_nanoseconds;
    bool operator==(const SocketIdentity& other) const;
  };

  void Run();
  std::optional<SocketIdentity> StatAgentSocket() const;
  bool Register();
  // Waits until the socket directory changes, Stop is called or `timeout`
  // has passed.
  void Wait(std::chrono::milliseconds timeout);
  void WatchDirectory();

  const std::string directory_;     // service directory + "/sensor-data-source"
  const std::string agent_socket_;  // directory_ + "/__SERVICE__"
  const std::string name_;
  const std::vector<tessaro_sensor_grpc_service::SensorDataFeature> features_;
  std::optional<SocketIdentity> registered_;  // used by the thread only
  std::function<void(bool registered)> first_look_;
  int inotify_fd_ = -1;
  int watch_ = -1;
  int wake_fd_ = -1;  // an eventfd that Stop writes
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  // Guards call_, the context of the RegisterSink call in progress.
  std::mutex call_mutex_;
  grpc::ClientContext* call_ = nullptr;
};

}  // namespace tessaro_sensor_agent
