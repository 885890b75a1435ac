// The fan-out thread's cycle: hand each queued message to every sink that
// takes it (a sink without a call in flight gets it at once, the others find
// it in their backlog), and wait for the next call to end, the next push or
// the next sweep. When a sink's call ends, its next waiting message goes out.
#include <grpc/support/time.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/pthread.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/sinks/sensor_data_sink_client.h"

namespace tessaro_sensor_agent {
namespace {

using tessaro_sensor_grpc_service::SensorDataMessage;

constexpr long kSweepMilliseconds = 1000;
// How long gRPC may take to end a call past its deadline before the thread
// cancels the call itself.
constexpr long kOverdueGraceMilliseconds = 1000;

gpr_timespec MonotonicAfter(long milliseconds) {
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                      gpr_time_from_millis(milliseconds, GPR_TIMESPAN));
}

gpr_timespec OverdueTime(const SensorDataSinkGrpcClient& client) {
  return gpr_time_add(client.call_deadline(),
                      gpr_time_from_millis(kOverdueGraceMilliseconds, GPR_TIMESPAN));
}

void WriteStateLog(const Pthread* thread, const char* name, SensorDataSinkState state) {
  switch (state) {
    case SensorDataSinkState::kInit:
      WriteLog(thread, LogLevel::kDebug, "'%s': state(INIT)", name);
      break;
    case SensorDataSinkState::kRunning:
      WriteLog(thread, LogLevel::kDebug, "'%s': state(RUNNING)", name);
      break;
    case SensorDataSinkState::kCancel:
      WriteLog(thread, LogLevel::kDebug, "'%s': state(CANCEL)", name);
      break;
    case SensorDataSinkState::kFinish:
      WriteLog(thread, LogLevel::kDebug, "'%s': state(FINISH)", name);
      break;
  }
}

void WriteTryToSendLog(const Pthread* thread, const SensorDataMessage& message) {
  WriteLog(thread, LogLevel::kDebug, "sensor data message: try to send: '%s':'%d':'%lld':'%u'",
           message.serial_number().c_str(), message.child_number(),
           static_cast<long long>(message.timestamp()), static_cast<unsigned>(message.feature()));
}

// Runs a function when the scope ends, however it ends.
class ScopeExit : private NoCopy {
 public:
  explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ~ScopeExit() { action_(); }

 private:
  std::function<void()> action_;
};

}  // namespace

void SensorDataSinkClient::Run() {
  const Pthread* thread = Pthread::FindCurrentThread();
  ScopeExit release_callers([this] { ReleaseUnregisteringCallers(); });
  System& system = GetSystem();
  system.SetCancelState(false);
  WriteLog(thread, LogLevel::kDebug, "Start");
  {
    PthreadMutexGuard lock(queue_.mutex());
    backlog_capacity_ = std::max<size_t>(queue_.capacity(), 1);
  }
  next_sweep_ = MonotonicAfter(kSweepMilliseconds);
  for (;;) {
    if (shutdown_.load()) throw ShutdownDone();
    system.SetCancelState(true);
    system.TestCancel();
    system.SetCancelState(false);
    // An unregistered sink without a call in flight is finished at once.
    RemoveUnregisteredClientInInitState();
    if (takeover_due_) StartTakenOverBacklogs(thread);
    TakeMessages(thread);
    WaitForEvent(thread);
  }
}

bool SensorDataSinkClient::QueueEmpty() {
  PthreadMutexGuard lock(queue_.mutex());
  return queue_.empty();
}

// At most a queue's worth of messages per round, so that a producer faster
// than the thread cannot keep it from the calls that ended.
void SensorDataSinkClient::TakeMessages(const Pthread* thread) {
  if (QueueEmpty()) return;
  ClientList clients = GetActiveClientList();
  if (clients.empty()) {
    WaitForFirstSink(thread);
    return;
  }
  RemoveFinishedClient();
  message_since_sweep_ = true;
  for (size_t taken = 0; taken < backlog_capacity_; ++taken) {
    SensorDataMessagePtr message;
    {
      PthreadMutexGuard lock(queue_.mutex());
      message = queue_.PopFront();
    }
    if (!message) return;
    Distribute(thread, clients, message);
  }
  WakeUp();  // more to take after the calls that ended
}

// The message stays at the head of the queue until a sink registers (which
// wakes the thread) or the queue drops it; once a second it is taken out,
// logged and put back.
void SensorDataSinkClient::WaitForFirstSink(const Pthread* thread) {
  gpr_timespec now = gpr_now(GPR_CLOCK_MONOTONIC);
  if (gpr_time_cmp(now, next_no_sink_log_) < 0) return;
  next_no_sink_log_ = MonotonicAfter(kSweepMilliseconds);
  SensorDataMessagePtr message;
  {
    PthreadMutexGuard lock(queue_.mutex());
    message = queue_.PopFront();
  }
  if (!message) return;
  WriteTryToSendLog(thread, *message);
  WriteLog(thread, LogLevel::kDebug, "there is no sensor data sink at all");
  PthreadMutexGuard lock(queue_.mutex());
  queue_.PushFront(std::move(message));
}

void SensorDataSinkClient::Distribute(const Pthread* thread, const ClientList& clients,
                                      const SensorDataMessagePtr& message) {
  WriteTryToSendLog(thread, *message);
  const gpr_timespec now = gpr_now(GPR_CLOCK_MONOTONIC);
  bool taken = false;
  for (const ClientPtr& client : clients) {
    const char* name = client->name().c_str();
    SensorDataSinkState state = client->GetState();
    WriteStateLog(thread, name, state);
    if (state == SensorDataSinkState::kFinish) continue;
    if (!IsSensorDataFeatureSupported(message->feature(), client->features())) {
      WriteLog(thread, LogLevel::kDebug, "'%s': ignore unsupported message", name);
      continue;
    }
    if (client->IsUnregistered()) {
      // Winding down: kept for a client that replaces it, else dropped with it.
      client->Enqueue(thread, message, backlog_capacity_);
      continue;
    }
    taken = true;
    if (client->IsResting(now)) {
      client->SkipWhileResting(thread);
      continue;
    }
    client->Enqueue(thread, message, backlog_capacity_);
    if (state == SensorDataSinkState::kInit) SendNext(thread, client);
  }
  if (taken) return;
  WriteLog(thread, LogLevel::kDebug, "there is no feature-supported sensor data sink at all");
  SweepIfDue(thread, "no feature-supported sensor data sink");
}

void SensorDataSinkClient::WaitForEvent(const Pthread* thread) {
  void* tag;
  Event event = Next(gpr_time_min(next_sweep_, next_overdue_check_), &tag);
  if (event == Event::kCompletion) HandleCompletion(thread, tag, "completed");
  gpr_timespec now = gpr_now(GPR_CLOCK_MONOTONIC);
  if (gpr_time_cmp(now, next_overdue_check_) >= 0) CancelOverdueCalls(now);
  if (gpr_time_cmp(now, next_sweep_) < 0) return;
  if (!message_since_sweep_) {
    WriteLog(thread, LogLevel::kDebug, "sensor data message: deadline expired");
  }
  message_since_sweep_ = false;
  RemoveUnregisteredClientInInitState();
  RemoveFinishedClient();
  next_sweep_ = MonotonicAfter(kSweepMilliseconds);
}

void SensorDataSinkClient::HandleCompletion(const Pthread* thread, void* tag, const char* context) {
  ClientPtr client = TakeOutstanding(tag);
  if (!client || client->IsUnregistered()) {
    // The sink left the registry while its call was in flight.
    RemoveUnregisteredClient(thread, tag);
    if (client && client->GetState() != SensorDataSinkState::kFinish) client->Finish();
    takeover_due_ = true;
    return;
  }
  client->WriteResultLog(thread, context);
  client->SetState(SensorDataSinkState::kInit);
  SendNext(thread, client);
}

void SensorDataSinkClient::SendNext(const Pthread* thread, const ClientPtr& client) {
  if (client->IsUnregistered()) return;
  // One call in flight per name: not before the replaced client's has ended.
  if (client->HasPredecessor() && !client->TakeOverPredecessors(thread, backlog_capacity_)) return;
  if (client->IsResting(gpr_now(GPR_CLOCK_MONOTONIC))) {
    client->DropBacklogWhileResting(thread);
    return;
  }
  SensorDataMessagePtr message = client->TakeNextMessage();
  if (message) StartCall(thread, client, *message);
}

void SensorDataSinkClient::StartCall(const Pthread* thread, const ClientPtr& client,
                                     const SensorDataMessage& message) {
  client->PrepareNotify(thread, message);
  next_overdue_check_ = gpr_time_min(next_overdue_check_, OverdueTime(*client));
  std::lock_guard<std::mutex> lock(completion_queue_mutex_);
  if (completion_queue_shut_down_) throw ShutdownDone();
  outstanding_[client->tag()] = client;
  client->StartNotify(&completion_queue_);
}

void SensorDataSinkClient::StartTakenOverBacklogs(const Pthread* thread) {
  takeover_due_ = false;
  for (const ClientPtr& client : GetActiveClientList()) {
    if (client->HasPredecessor() && client->GetState() == SensorDataSinkState::kInit) {
      SendNext(thread, client);
    }
  }
}

// gRPC ends every call at its deadline; a call that it has not ended well
// after that is cancelled here (kCancel), so that no sink waits for it.
void SensorDataSinkClient::CancelOverdueCalls(const gpr_timespec& now) {
  next_overdue_check_ = gpr_inf_future(GPR_CLOCK_MONOTONIC);
  for (const auto& entry : outstanding_) {
    const ClientPtr& client = entry.second;
    if (client->GetState() != SensorDataSinkState::kRunning) continue;
    gpr_timespec overdue = OverdueTime(*client);
    if (gpr_time_cmp(now, overdue) >= 0) {
      client->CancelNotify();
    } else {
      next_overdue_check_ = gpr_time_min(next_overdue_check_, overdue);
    }
  }
}

void SensorDataSinkClient::TestAndRemoveUnregisteredClient(const Pthread* thread,
                                                           const char* text) {
  for (;;) {
    void* tag;
    Event event = Next(gpr_inf_past(GPR_CLOCK_MONOTONIC), &tag);
    if (event == Event::kTimeout) break;
    if (event == Event::kCompletion) HandleCompletion(thread, tag, text);
  }
  RemoveUnregisteredClientInInitState();
}

void SensorDataSinkClient::SweepIfDue(const Pthread* thread, const char* text) {
  if (gpr_time_cmp(gpr_now(GPR_CLOCK_MONOTONIC), next_sweep_) < 0) return;
  next_sweep_ = MonotonicAfter(kSweepMilliseconds);
  TestAndRemoveUnregisteredClient(thread, text);
  RemoveFinishedClient();
}

}  // namespace tessaro_sensor_agent
