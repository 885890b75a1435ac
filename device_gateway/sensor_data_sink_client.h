// The sink fan-out: delivers every queued SensorDataMessage to each
// registered application ("sink") that takes its feature, by calling the
// sink's SensorDataSink.Notify, all calls of a message in parallel on one
// completion queue, each with a 500 ms deadline. A sink's call still running
// when the next message is handled is cancelled and the newer message sent
// instead.
//
// Threads: the fan-out thread runs Run() and alone takes from the completion
// queue; the source server's threads call AddSensorDataSink and
// RemoveSensorDataSink; any thread may call Shutdown. Lock order: queue mutex,
// registry mutex, removed-list mutex, completion-queue mutex, a client's
// mutex.
//
// Waiting: between messages the thread waits on the completion queue, so
// completions are handled as they come, and the idle sweep runs once a
// second. A push, a registration, an unregistration or Shutdown ends that
// wait at once through an alarm on the completion queue. The thread never
// holds the queue mutex while it waits, and between messages it takes only
// the completions that are already there.
#pragma once

#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/time_spec.h"
#include "device_gateway/sensor_data_message_queue.h"
#include "device_gateway/sensor_data_sink_grpc_client.h"

namespace tessaro_sensor_agent {

class Pthread;

class SensorDataSinkClient : private NoCopy {
 public:
  using ClientPtr = std::shared_ptr<SensorDataSinkGrpcClient>;
  using ClientList = std::list<ClientPtr>;

  // The sinks' sockets are service_directory + "/sensor-data-source/" + name.
  // The client watches the queue's pushes until it is destroyed.
  SensorDataSinkClient(const std::string& service_directory, SensorDataMessageQueue& queue);
  // Cancels the calls still in flight and drains the completion queue.
  ~SensorDataSinkClient();

  // The fan-out thread's body; leaves only by throwing (ShutdownDone after
  // Shutdown). On the way out it releases every unregistering caller.
  [[noreturn]] void Run();
  // Sets the shutdown flag, wakes Run and shuts the completion queue down.
  void Shutdown();

  // Replaces a sink of the same name (waiting until the fan-out has
  // finished with it) by a new one with the feature bits `features`.
  void AddSensorDataSink(const std::string& name, unsigned features);
  // Unregisters the sink and blocks until the fan-out has finished with it;
  // an unknown name returns at once.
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
  SensorDataMessagePtr WaitForMessage(const Pthread* thread);
  void PutBackUntilSinkRegisters(const Pthread* thread, SensorDataMessagePtr message);
  void DrainLateCompletions(const Pthread* thread, ClientList& clients);
  void Dispatch(const Pthread* thread, ClientList& clients,
                const tessaro_sensor_grpc_service::SensorDataMessage& message);
  void WaitForCalls(const Pthread* thread, ClientList& clients,
                    const tessaro_sensor_grpc_service::SensorDataMessage& message);
  void SweepIfDue(const Pthread* thread, const char* text);
  void FinishIdleUnregisteredClientsIfDue();
  void StartCall(const Pthread* thread, const ClientPtr& client,
                 const tessaro_sensor_grpc_service::SensorDataMessage& message);

  // --- waiting (sensor_data_sink_client_wait.cc) ---
  // Handles completions until `deadline` or a wake-up; true when woken. The
  // caller then finishes the idle unregistered clients.
  bool Sweep(const Pthread* thread, const char* text, const gpr_timespec& deadline);
  // One completion-queue wait; throws ShutdownDone after Shutdown.
  Event Next(const gpr_timespec& deadline, void** tag);
  // Forgets the outstanding call of `tag` (keeping the client alive while
  // its completion is handled).
  ClientPtr TakeOutstanding(void* tag);
  // Marks whether the thread is about to wait for a message or a sink.
  void SetIdle(bool idle);
  // Ends an idle wait (push observer, registration, shutdown).
  void WakeUp();
  void ArmWakeUpLocked();
  bool HasActiveClient();
  void ReleaseUnregisteringCallers();

  SensorDataMessageQueue& queue_;

  std::mutex registry_mutex_;  // guards registry_
  std::map<std::string, ClientPtr> registry_;

  grpc::CompletionQueue completion_queue_;
  // Guards completion_queue_shut_down_, idle_ and wake_up_armed_, and every
  // start of an operation on the completion queue (a shut-down queue must
  // not get one).
  std::mutex completion_queue_mutex_;
  bool completion_queue_shut_down_ = false;
  bool idle_ = false;           // the thread waits for a message or a sink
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
  // Fan-out thread only: when the next sweep is due (monotonic clock).
  TimeSpec next_sweep_;
};

}  // namespace tessaro_sensor_agent
