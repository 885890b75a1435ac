// The sink fan-out: delivers every queued SensorDataMessage to each
// registered application ("sink") that takes its feature, by calling the
// sink's SensorDataSink.Notify on one completion queue, each call with a
// 500 ms deadline and at most one call in flight per sink.
//
// No sink waits for another: the fan-out thread takes each message out of
// the queue as soon as it comes and hands it to every sink that takes it. A
// sink without a call in flight gets it at once; a sink whose call is still
// running finds it in its own backlog (SensorDataSinkGrpcClient) and gets it,
// in order, when that call ends. A backlog holds at most the queue's
// capacity; when it is full the sink's oldest message goes, with the loss
// warning naming the sink. A hung sink thus costs only itself: each of its
// calls ends at its deadline, and its backlog keeps the newest messages.
//
// Threads: the fan-out thread runs Run() and alone takes from the completion
// queue; the source server's threads call AddSensorDataSink and
// RemoveSensorDataSink; any thread may call Shutdown. Lock order: queue mutex,
// registry mutex, removed-list mutex, completion-queue mutex, a client's
// mutex.
//
// Waiting: the thread waits only on the completion queue, until a call ends,
// a push, a registration, an unregistration or Shutdown wakes it (an alarm on
// the completion queue), or the next once-a-second sweep or overdue call is
// due. It never holds the queue mutex while it waits.
#pragma once

#include <grpc/support/time.h>
#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>

#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/sinks/sensor_data_message_queue.h"
#include "device_gateway/sinks/sensor_data_sink_grpc_client.h"

namespace tessaro_sensor_agent {

class Pthread;

class SensorDataSinkClient : private NoCopy {
 public:
  using ClientPtr = std::shared_ptr<SensorDataSinkGrpcClient>;
  using ClientList = std::list<ClientPtr>;

  // How many sinks may be registered at once by default.
  static constexpr size_t kDefaultMaxSinks = 64;

  // The sinks' sockets are service_directory + "/sensor-data-source/" + name.
  // The client watches the queue's pushes until it is destroyed.
  SensorDataSinkClient(const std::string& service_directory, SensorDataMessageQueue& queue,
                       size_t max_sinks = kDefaultMaxSinks);
  // Cancels the calls still in flight and drains the completion queue.
  ~SensorDataSinkClient();

  // The fan-out thread's body; leaves only by throwing (ShutdownDone after
  // Shutdown). On the way out it releases every unregistering caller.
  [[noreturn]] void Run();
  // Sets the shutdown flag, wakes Run and shuts the completion queue down.
  void Shutdown();

  // Registers the sink `name` with the feature bits `features`. A sink of
  // the same name is replaced at once, and the call returns when the
  // fan-out has finished with it; the new one sends its backlog and keeps
  // its figures (SensorDataSinkGrpcClient::set_predecessor). Throws
  // std::invalid_argument when the sink's socket path would not fit a Unix
  // socket address, and std::length_error when max_sinks other sinks are
  // registered.
  void AddSensorDataSink(const std::string& name, unsigned features);
  // Unregisters the sink and blocks until the fan-out has finished with it:
  // at once for a sink without a call in flight, else when that call ends
  // (within its deadline). An unknown name returns at once.
  void RemoveSensorDataSink(const std::string& name);

  // A snapshot of the registry without the clients in kFinish.
  ClientList GetActiveClientList();
  // Drops kFinish clients from the registry and the removed list.
  void RemoveFinishedClient();
  // Finishes the removed-list client whose address is `tag`.
  void RemoveUnregisteredClient(const Pthread* thread, void* tag);
  // Finishes every removed-list client in kInit.
  void RemoveUnregisteredClientInInitState();
  // The sweep without waiting: handles the completions already there (their
  // result logged with `text`), then finishes the idle unregistered clients.
  void TestAndRemoveUnregisteredClient(const Pthread* thread, const char* text);

  const std::string& target_prefix() const { return target_prefix_; }

 private:
  enum class Event { kTimeout, kCompletion, kWakeUp };

  // --- the cycle (sensor_data_sink_client_cycle.cc) ---
  // Hands every queued message to the sinks that take it.
  void TakeMessages(const Pthread* thread);
  // No sink at all: the head message stays queued; logged once a second.
  void WaitForFirstSink(const Pthread* thread);
  void Distribute(const Pthread* thread, const ClientList& clients,
                  const SensorDataMessagePtr& message);
  // One wait on the completion queue and what it brought.
  void WaitForEvent(const Pthread* thread);
  // A call of `tag` ended: its result line, then the sink's next message.
  void HandleCompletion(const Pthread* thread, void* tag, const char* context);
  // Starts the call of the client's oldest waiting message, if it has one.
  void SendNext(const Pthread* thread, const ClientPtr& client);
  void StartCall(const Pthread* thread, const ClientPtr& client,
                 const tessaro_sensor_grpc_service::SensorDataMessage& message);
  // The clients that replaced a finished one send what they took over.
  void StartTakenOverBacklogs(const Pthread* thread);
  // Once a second: the idle unregistered and finished clients go.
  void SweepIfDue(const Pthread* thread, const char* text);
  // Cancels the calls that gRPC has not ended well past their deadline.
  void CancelOverdueCalls(const gpr_timespec& now);
  bool QueueEmpty();

  // --- waiting (sensor_data_sink_client_wait.cc) ---
  // One completion-queue wait; throws ShutdownDone after Shutdown.
  Event Next(const gpr_timespec& deadline, void** tag);
  // Forgets the outstanding call of `tag` (keeping the client alive while
  // its completion is handled).
  ClientPtr TakeOutstanding(void* tag);
  // Ends the thread's wait (push observer, registration, shutdown).
  void WakeUp();
  void ArmWakeUpLocked();
  void ReleaseUnregisteringCallers();
  // The socket path of the sink `name` fits a Unix socket address.
  void TestSocketPath(const std::string& name) const;

  SensorDataMessageQueue& queue_;
  const size_t max_sinks_;

  std::mutex registry_mutex_;  // guards registry_
  std::map<std::string, ClientPtr> registry_;

  grpc::CompletionQueue completion_queue_;
  // Guards completion_queue_shut_down_ and wake_up_armed_, and every start
  // of an operation on the completion queue (a shut-down queue must not get
  // one).
  std::mutex completion_queue_mutex_;
  bool completion_queue_shut_down_ = false;
  bool wake_up_armed_ = false;  // wake_up_ is set and its tag not yet taken
  grpc::Alarm wake_up_;         // its own address is its tag

  std::mutex removed_mutex_;  // guards removed_ and stopped_
  ClientList removed_;
  // Run has ended: nobody will finish unregistered clients any more.
  bool stopped_ = false;

  std::string target_prefix_;
  std::atomic<bool> shutdown_{false};

  // Fan-out thread only: the clients whose call is in flight, by tag. A
  // client stays alive until its call's tag has come back.
  std::map<void*, ClientPtr> outstanding_;
  // Fan-out thread only: a sink's backlog holds at most this many messages
  // (the queue's capacity).
  size_t backlog_capacity_ = 1;
  // Fan-out thread only: when the next sweep is due, and whether a message
  // came since the last one (gRPC's monotonic clock).
  gpr_timespec next_sweep_;
  bool message_since_sweep_ = false;
  // Fan-out thread only: an unregistered client was finished, so a client
  // that replaced it may take over its backlog.
  bool takeover_due_ = false;
  gpr_timespec next_no_sink_log_;
  // Fan-out thread only: when a call in flight may be overdue at the
  // earliest (its deadline and a grace).
  gpr_timespec next_overdue_check_;
};

}  // namespace tessaro_sensor_agent
