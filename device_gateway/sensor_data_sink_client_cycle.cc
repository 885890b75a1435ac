// The fan-out thread's cycle: take one message, settle the late completions,
// start a call for every sink that takes the message (cancelling calls still
// in flight), and wait up to 500 ms for the calls of this message.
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
#include "device_gateway/sensor_data_sink_client.h"

namespace tessaro_sensor_agent {
namespace {

using tessaro_sensor_grpc_service::SensorDataMessage;

constexpr long kIdleMilliseconds = 1000;
constexpr long kWindowMilliseconds = 500;
// How long a call past its deadline may take to report it.
constexpr long kOverdueGraceMilliseconds = 100;

gpr_timespec MonotonicAfter(long milliseconds) {
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                      gpr_time_from_millis(milliseconds, GPR_TIMESPAN));
}

SensorDataSinkClient::ClientList::iterator Find(SensorDataSinkClient::ClientList& clients,
                                                void* tag) {
  return std::find_if(clients.begin(), clients.end(),
                      [tag](const SensorDataSinkClient::ClientPtr& c) { return c->tag() == tag; });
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
  GetSystem().SetCancelState(false);
  WriteLog(thread, LogLevel::kDebug, "Start");
  next_sweep_ = GetDeadline(ClockId::kMonotonic, kIdleMilliseconds);
  for (;;) {
    if (shutdown_.load()) throw ShutdownDone();
    SensorDataMessagePtr message = WaitForMessage(thread);
    RemoveFinishedClient();
    FinishIdleUnregisteredClientsIfDue();
    WriteLog(thread, LogLevel::kDebug, "sensor data message: try to send: '%s':'%d':'%lld':'%u'",
             message->serial_number().c_str(), message->child_number(),
             static_cast<long long>(message->timestamp()),
             static_cast<unsigned>(message->feature()));
    ClientList clients = GetActiveClientList();
    if (clients.empty()) {
      WriteLog(thread, LogLevel::kDebug, "there is no sensor data sink at all");
      PutBackUntilSinkRegisters(thread, std::move(message));
      continue;
    }
    DrainLateCompletions(thread, clients);
    if (!clients.empty()) Dispatch(thread, clients, *message);
    if (!clients.empty()) {
      WaitForCalls(thread, clients, *message);
      continue;
    }
    WriteLog(thread, LogLevel::kDebug, "there is no feature-supported sensor data sink at all");
    SweepIfDue(thread, "no feature-supported sensor data sink");
  }
}

// Takes the next message. While none comes the thread sweeps: it handles the
// completions as they come and, every second without a message, logs the
// expiry and finishes idle unregistered clients. A push ends the wait.
SensorDataMessagePtr SensorDataSinkClient::WaitForMessage(const Pthread* thread) {
  System& system = GetSystem();
  gpr_timespec deadline = MonotonicAfter(kIdleMilliseconds);
  for (;;) {
    system.SetCancelState(true);
    system.TestCancel();
    system.SetCancelState(false);
    SetIdle(true);
    ScopeExit not_idle([this] { SetIdle(false); });
    {
      PthreadMutexGuard lock(queue_.mutex());
      if (!queue_.empty()) return queue_.PopFront();
    }
    if (shutdown_.load()) throw ShutdownDone();
    // An unregistration just before SetIdle did not wake the thread.
    RemoveUnregisteredClientInInitState();
    bool woken = Sweep(thread, "no incoming sensor data message", deadline);
    if (!woken) WriteLog(thread, LogLevel::kDebug, "sensor data message: deadline expired");
    RemoveUnregisteredClientInInitState();
    if (woken) continue;
    RemoveFinishedClient();
    deadline = MonotonicAfter(kIdleMilliseconds);
  }
}

// No sink at all: the message goes back to the head of the queue, and the
// thread sweeps for up to a second or until a sink registers.
void SensorDataSinkClient::PutBackUntilSinkRegisters(const Pthread* thread,
                                                     SensorDataMessagePtr message) {
  {
    PthreadMutexGuard lock(queue_.mutex());
    queue_.PushFront(std::move(message));
  }
  gpr_timespec deadline = MonotonicAfter(kIdleMilliseconds);
  for (;;) {
    SetIdle(true);
    ScopeExit not_idle([this] { SetIdle(false); });
    if (shutdown_.load() || HasActiveClient()) return;
    RemoveUnregisteredClientInInitState();
    bool woken = Sweep(thread, "no sensor data sink", deadline);
    RemoveUnregisteredClientInInitState();
    if (!woken) return;
  }
}

// Takes the completions of earlier messages that are already there. A call
// past its deadline reports it within moments, so the drain waits for such a
// call a little instead of cancelling it for nothing.
void SensorDataSinkClient::DrainLateCompletions(const Pthread* thread, ClientList& clients) {
  for (;;) {
    // A deadline in the past (not "now", which gRPC rounds up to the next
    // millisecond) takes only what is there.
    gpr_timespec now = gpr_now(GPR_CLOCK_MONOTONIC);
    gpr_timespec deadline = gpr_inf_past(GPR_CLOCK_MONOTONIC);
    for (const ClientPtr& client : clients) {
      if (outstanding_.count(client->tag()) == 0) continue;
      if (gpr_time_cmp(client->call_deadline(), now) > 0) continue;
      gpr_timespec grace = gpr_time_add(
          client->call_deadline(), gpr_time_from_millis(kOverdueGraceMilliseconds, GPR_TIMESPAN));
      if (gpr_time_cmp(grace, now) > 0) deadline = gpr_time_max(deadline, grace);
    }
    void* tag;
    Event event = Next(deadline, &tag);
    if (event == Event::kTimeout) return;
    if (event == Event::kWakeUp) continue;
    ClientPtr outstanding = TakeOutstanding(tag);
    auto found = Find(clients, tag);
    if (found == clients.end()) {
      RemoveUnregisteredClient(thread, tag);
      continue;
    }
    ClientPtr client = *found;
    client->WriteResultLog(thread, "completed(past the deadline)");
    if (client->IsUnregistered()) {
      client->Finish();
      clients.erase(found);
    } else {
      client->SetState(SensorDataSinkState::kInit);
    }
  }
}

// Starts, cancels or skips each client's call by its state, and keeps the
// clients whose call is in flight.
void SensorDataSinkClient::Dispatch(const Pthread* thread, ClientList& clients,
                                    const SensorDataMessage& message) {
  for (const ClientPtr& client : clients) {
    const char* name = client->name().c_str();
    switch (client->GetState()) {
      case SensorDataSinkState::kInit:
        WriteLog(thread, LogLevel::kDebug, "'%s': state(INIT)", name);
        if (client->IsUnregistered()) {
          client->Finish();
        } else if (IsSensorDataFeatureSupported(message.feature(), client->features())) {
          StartCall(thread, client, message);
        } else {
          WriteLog(thread, LogLevel::kDebug, "'%s': ignore unsupported message", name);
        }
        break;
      case SensorDataSinkState::kRunning:
        WriteLog(thread, LogLevel::kDebug, "'%s': state(RUNNING)", name);
        if (client->IsUnregistered()) {
          client->Finish();
        } else {
          client->CancelNotify();
        }
        break;
      case SensorDataSinkState::kCancel:
        WriteLog(thread, LogLevel::kDebug, "'%s': state(CANCEL)", name);
        break;
      case SensorDataSinkState::kFinish:
        WriteLog(thread, LogLevel::kDebug, "'%s': state(FINISH)", name);
        break;
    }
  }
  clients.remove_if([](const ClientPtr& client) {
    SensorDataSinkState state = client->GetState();
    return state != SensorDataSinkState::kRunning && state != SensorDataSinkState::kCancel;
  });
}

// The window of this message: up to 500 ms, until every call has come back.
// A call that this thread cancelled for this message is sent this message
// instead.
void SensorDataSinkClient::WaitForCalls(const Pthread* thread, ClientList& clients,
                                        const SensorDataMessage& message) {
  gpr_timespec deadline = MonotonicAfter(kWindowMilliseconds);
  while (!clients.empty()) {
    void* tag;
    Event event = Next(deadline, &tag);
    if (event == Event::kTimeout) return;
    if (event == Event::kWakeUp) continue;
    ClientPtr outstanding = TakeOutstanding(tag);
    auto found = Find(clients, tag);
    if (found == clients.end()) {
      RemoveUnregisteredClient(thread, tag);
      continue;
    }
    ClientPtr client = *found;
    client->WriteResultLog(thread, "completed");
    // Only a call that this thread cancelled for this message is sent again:
    // a sink that answers CANCELLED itself (or is shutting down) would
    // otherwise be called again and again for the whole window.
    bool cancelled_here = client->GetState() == SensorDataSinkState::kCancel;
    if (client->status_code() == grpc::StatusCode::CANCELLED && cancelled_here &&
        !client->IsUnregistered()) {
      if (IsSensorDataFeatureSupported(message.feature(), client->features())) {
        StartCall(thread, client, message);
        continue;
      }
      WriteLog(thread, LogLevel::kDebug, "'%s': ignore unsupported message",
               client->name().c_str());
      client->SetState(SensorDataSinkState::kInit);
    } else if (client->IsUnregistered()) {
      client->Finish();
    } else {
      client->SetState(SensorDataSinkState::kInit);
    }
    clients.erase(found);
  }
}

void SensorDataSinkClient::TestAndRemoveUnregisteredClient(const Pthread* thread,
                                                           const char* text) {
  Sweep(thread, text, gpr_inf_past(GPR_CLOCK_MONOTONIC));
  RemoveUnregisteredClientInInitState();
}

void SensorDataSinkClient::SweepIfDue(const Pthread* thread, const char* text) {
  if (GetCurrentTime(ClockId::kMonotonic) < next_sweep_) return;
  TestAndRemoveUnregisteredClient(thread, text);
}

// Under steady traffic no sweep runs; an idle sink that was unregistered is
// still finished within about a second.
void SensorDataSinkClient::FinishIdleUnregisteredClientsIfDue() {
  if (GetCurrentTime(ClockId::kMonotonic) < next_sweep_) return;
  next_sweep_ = GetDeadline(ClockId::kMonotonic, kIdleMilliseconds);
  RemoveUnregisteredClientInInitState();
}

void SensorDataSinkClient::StartCall(const Pthread* thread, const ClientPtr& client,
                                     const SensorDataMessage& message) {
  client->PrepareNotify(thread, message);
  std::lock_guard<std::mutex> lock(completion_queue_mutex_);
  if (completion_queue_shut_down_) throw ShutdownDone();
  outstanding_[client->tag()] = client;
  client->StartNotify(&completion_queue_);
}

}  // namespace tessaro_sensor_agent
