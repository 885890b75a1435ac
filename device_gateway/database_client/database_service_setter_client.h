// The writing half of the database client: every write is an asynchronous
// call that its caller only starts. The completion thread ("thread-4", Run)
// takes the completions, logs failures (a reply with `ok` false among them)
// and restarts the writes that failed for transport reasons or that the
// database service refused for a passing cause (SQL_ERROR: a busy database;
// NO_RESOURCE: a full disk), spaced out from 100 ms up to 5 s. A newer
// write of the same record cancels an older one still pending (in flight or
// waiting for its restart).
//
// Threads: any thread may call Send and Shutdown; one thread runs Run. Lock
// order: the pending-list mutex, the completion-queue mutex, a request's
// mutex.
#pragma once

#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

#include "database_service.grpc.pb.h"
#include "device_gateway/database_client/database_service_requester.h"
#include "device_gateway/database_client/grpc_async_request.h"
#include "device_gateway/health/health_counters.h"
#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class Pthread;

class DatabaseServiceGrpcSetterClient : private NoCopy {
 public:
  using Stub = tessaro_sensor_grpc_service::DatabaseService::StubInterface;
  using Request = GrpcAsyncRequest<AbstractRequester, tessaro_sensor_grpc_service::ResultMessage>;
  using RequestPtr = std::shared_ptr<Request>;

  static constexpr long kCallDeadlineMilliseconds = 5000;
  static constexpr long kWaitMilliseconds = 30000;

  DatabaseServiceGrpcSetterClient() = default;
  // Cancels what is pending and drains the completion queue.
  ~DatabaseServiceGrpcSetterClient();

  void Init(std::shared_ptr<Stub> stub) { stub_ = std::move(stub); }
  // The stub; std::logic_error before Init.
  const std::shared_ptr<Stub>& stub() const;

  // Starts the write of `requester`, whose message is `message`, after
  // cancelling the oldest pending write of the same record. Dropped after
  // Shutdown.
  template <typename Message>
  void Send(std::unique_ptr<AbstractRequester> requester, const Message& message);

  // The completion loop; leaves only by throwing (ShutdownDone).
  [[noreturn]] void Run();
  // Stops the completion loop; writes after it are dropped.
  void Shutdown();

  // The number of writes pending (in flight or waiting for their restart).
  size_t pending_count();
  // What became of the writes so far; any thread.
  const DatabaseWriteCounters& counters() const { return counters_; }

 private:
  // Starts the call of a pending request; false when it was cancelled or
  // the queue is shut down.
  bool StartLocked(const RequestPtr& request);
  void HandleCompletion(const Pthread* thread, void* tag);
  void HandleRestartAlarm(const Pthread* thread, const RequestPtr& request);
  void HandleCallCompletion(const Pthread* thread, const RequestPtr& request);
  // Takes the request out of the pending list and logs it as cancelled.
  void DropCancelled(const Pthread* thread, const RequestPtr& request);
  // Counts how a write that will not start again ended.
  void CountEnd(const RequestPtr& request, bool superseded);
  RequestPtr FindPending(void* tag);

  std::shared_ptr<Stub> stub_;
  grpc::CompletionQueue completion_queue_;
  // Guards completion_queue_shut_down_ and every start of an operation on
  // the completion queue (a shut-down queue must not get one).
  std::mutex completion_queue_mutex_;
  bool completion_queue_shut_down_ = false;
  grpc::Alarm wake_up_;            // brings Run back at Shutdown; its address is its tag
  std::mutex pending_mutex_;       // guards pending_
  std::list<RequestPtr> pending_;  // oldest first
  std::atomic<bool> shutdown_{false};
  DatabaseWriteCounters counters_;
};

template <typename Message>
void DatabaseServiceGrpcSetterClient::Send(std::unique_ptr<AbstractRequester> requester,
                                           const Message& message) {
  if (shutdown_.load()) return;
  auto request = std::make_shared<Request>(std::move(requester));
  // The request is pending before its call starts, so that its completion
  // always finds it.
  std::lock_guard<std::mutex> lock(pending_mutex_);
  // A cancelled write may still wait for its completion here: it must not
  // shield a live one behind it, so that only the newest write of a record
  // can land.
  for (const RequestPtr& older : pending_) {
    if (!older->IsCancelled() && older->requester().IsSameTarget(message)) {
      older->Cancel();
      break;
    }
  }
  if (StartLocked(request)) {
    pending_.push_back(std::move(request));
    Count(counters_.sent);
  }
}

}  // namespace tessaro_sensor_agent
