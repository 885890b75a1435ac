/*
 * Carries database writes from their start to a final outcome on one completion loop. Send puts a
 * started request on the pending list; Run takes its tag off the completion queue, finds the
 * request by that tag and treats it as a finished call or an elapsed restart delay. A finished
 * call is either scheduled again or removed, counted and logged. The pending list owns the
 * requests, which keeps the memory gRPC writes into alive while a tag is outstanding. Shutdown
 * ends the loop, and the destructor collects what is left.
 */
#include "device_gateway/database_client/database_service_setter_client.h"

#include <grpc/support/time.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "device_gateway/platform/error.h"
#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/string_util.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {

// Run must have ended before this, since the drain below takes tags from the same queue. The two
// mutexes are taken one after the other, not nested, because nesting them this way round would
// break the lock order.
DatabaseServiceGrpcSetterClient::~DatabaseServiceGrpcSetterClient() {
  {
    std::lock_guard<std::mutex> lock(completion_queue_mutex_);
    if (!completion_queue_shut_down_) {
      completion_queue_.Shutdown();
      completion_queue_shut_down_ = true;
    }
  }
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // Cancelled calls and alarms come back promptly, so the drain need not wait for their
    // deadlines.
    for (const RequestPtr& request : pending_) request->Cancel();
  }
  // Calls and alarms must all have come back before the queue and the
  // requests go.
  void* tag;
  bool ok;
  while (completion_queue_.Next(&tag, &ok)) {
  }
}

const std::shared_ptr<DatabaseServiceGrpcSetterClient::Stub>&
DatabaseServiceGrpcSetterClient::stub() const {
  if (!stub_) ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "not initialized");
  return stub_;
}

// Writes in flight are not cancelled here; they stay pending until the destructor.
void DatabaseServiceGrpcSetterClient::Shutdown() {
  std::lock_guard<std::mutex> lock(completion_queue_mutex_);
  if (completion_queue_shut_down_) return;
  // The flag first, so that the woken loop sees it; the alarm before the
  // queue stops taking operations.
  shutdown_.store(true);
  // A time in the infinite past fires at once. The queue's own shutdown is reported only after its
  // outstanding operations are drained, so a call in flight could otherwise hold Run for up to 5
  // s.
  wake_up_.Set(&completion_queue_, gpr_inf_past(GPR_CLOCK_MONOTONIC), &wake_up_);
  completion_queue_.Shutdown();
  completion_queue_shut_down_ = true;
}

size_t DatabaseServiceGrpcSetterClient::pending_count() {
  // Cancelled writes whose tag has not come back yet are counted too.
  std::lock_guard<std::mutex> lock(pending_mutex_);
  return pending_.size();
}

// Both callers hold pending_mutex_, so the queue mutex comes second and the request's own mutex,
// inside Start, third.
bool DatabaseServiceGrpcSetterClient::StartLocked(const RequestPtr& request) {
  std::lock_guard<std::mutex> lock(completion_queue_mutex_);
  if (completion_queue_shut_down_) return false;
  return request->Start(&completion_queue_, kCallDeadlineMilliseconds);
}

void DatabaseServiceGrpcSetterClient::Run() {
  const Pthread* thread = Pthread::FindCurrentThread();
  GetSystem().SetCancelState(false);
  for (;;) {
    if (shutdown_.load()) throw ShutdownDone();
    void* tag;
    // The value is not examined: a finished unary call reports true, and a cancelled alarm is
    // recognised by Start through the request's own flag.
    bool ok;
    grpc::CompletionQueue::NextStatus status = completion_queue_.AsyncNext(
        &tag, &ok,
        gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                     gpr_time_from_millis(kWaitMilliseconds, GPR_TIMESPAN)));
    // Shutdown may have come during the wait. A completion fetched just now is then dropped
    // without a log line or count.
    if (shutdown_.load()) throw ShutdownDone();
    if (status == grpc::CompletionQueue::TIMEOUT) {
      WriteLog(thread, LogLevel::kDebug, "database service client: timed out");
      continue;
    }
    if (status == grpc::CompletionQueue::SHUTDOWN) throw ShutdownDone();
    if (tag == &wake_up_) continue;
    HandleCompletion(thread, tag);
  }
}

// The tag is only compared, not dereferenced, so an unknown one does no harm. The returned pointer
// shares ownership and keeps the request alive after a handler removes it from the list.
DatabaseServiceGrpcSetterClient::RequestPtr DatabaseServiceGrpcSetterClient::FindPending(
    void* tag) {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  for (const RequestPtr& request : pending_) {
    if (request->tag() == tag) return request;
  }
  return RequestPtr();
}

void DatabaseServiceGrpcSetterClient::HandleCompletion(const Pthread* thread, void* tag) {
  RequestPtr request = FindPending(tag);
  if (!request) {
    WriteLog(thread, LogLevel::kWarning, "async request is missing");
    return;
  }
  // Only this thread starts a pending request again, so the phase cannot
  // change under it.
  if (request->IsWaitingForRestart()) {
    HandleRestartAlarm(thread, request);
  } else {
    HandleCallCompletion(thread, request);
  }
}

// The restart delay is over (or the wait was cancelled): start the write
// again unless a newer write superseded it meanwhile.
void DatabaseServiceGrpcSetterClient::HandleRestartAlarm(const Pthread* thread,
                                                         const RequestPtr& request) {
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (StartLocked(request)) return;
  }
  // StartLocked fails for a cancelled request or a shut-down queue; on shutdown the request stays
  // in the list for the destructor.
  if (shutdown_.load()) return;  // abandoned with the client
  DropCancelled(thread, request);
}

void DatabaseServiceGrpcSetterClient::HandleCallCompletion(const Pthread* thread,
                                                           const RequestPtr& request) {
  // Status and reply can be read without a lock: the tag is back, and a new Start could come only
  // from this thread.
  const grpc::StatusCode code = request->status().error_code();
  const tessaro_sensor_grpc_service::ResultMessage& reply = request->reply();
  // The call went through, but the database service did not store it.
  const bool refused = code == grpc::StatusCode::OK && !reply.ok();
  if (refused) {
    const std::string context = Format(
        "error occurred: '%d':'%s'", static_cast<int>(reply.status_code()), reply.reason().c_str());
    request->requester().WriteRequestLog(thread, LogLevel::kErr, context.c_str());
  }
  // These failures may pass, so the write is tried again with no limit on attempts, after 100,
  // 200, 400 ms and so on up to 5 s. CANCELLED is left out because it marks a superseded write.
  const bool restart =
      code == grpc::StatusCode::DEADLINE_EXCEEDED || code == grpc::StatusCode::UNAVAILABLE ||
      code == grpc::StatusCode::DATA_LOSS ||
      (refused && (reply.status_code() == tessaro_sensor_grpc_service::STATUS_CODE_SQL_ERROR ||
                   reply.status_code() == tessaro_sensor_grpc_service::STATUS_CODE_NO_RESOURCE));
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_.remove(request);
    if (restart && !request->IsCancelled()) {
      // Back at the end of the list within the same hold of the lock, so a
      // newer write of the record always finds it.
      pending_.push_back(request);
      std::lock_guard<std::mutex> queue_lock(completion_queue_mutex_);
      if (!completion_queue_shut_down_ && request->ScheduleRestart(&completion_queue_)) {
        Count(counters_.restarted);
        request->requester().WriteRequestLog(thread, LogLevel::kNotice, "restarted");
        return;
      }
      pending_.remove(request);
      if (completion_queue_shut_down_) return;
    }
  }
  // A restartable failure gets this far only if the request was cancelled, so it counts as
  // superseded, not by its code. A write stored before its cancellation took effect still has code
  // OK and counts as succeeded.
  CountEnd(request, code == grpc::StatusCode::CANCELLED || restart);
  switch (code) {
    case grpc::StatusCode::OK:
      if (refused) {
        // Logged above; superseded while its refusal came back, if at all.
        if (restart) request->requester().WriteRequestLog(thread, LogLevel::kNotice, "canceled");
      } else {
        WriteLog(thread, LogLevel::kDebug, "async request is succeeded");
      }
      break;
    case grpc::StatusCode::CANCELLED:
      request->requester().WriteRequestLog(thread, LogLevel::kNotice, "canceled");
      break;
    default:
      if (restart) {
        // Superseded while its failure came back.
        request->requester().WriteRequestLog(thread, LogLevel::kNotice, "canceled");
      } else {
        request->requester().WriteRequestLog(thread, LogLevel::kErr, "error occurred");
      }
      break;
  }
}

// Called when the alarm is back and no new call was started, so no tag is outstanding and the last
// reference may go.
void DatabaseServiceGrpcSetterClient::DropCancelled(const Pthread* thread,
                                                    const RequestPtr& request) {
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_.remove(request);
  }
  CountEnd(request, true);
  request->requester().WriteRequestLog(thread, LogLevel::kNotice, "canceled");
}

void DatabaseServiceGrpcSetterClient::CountEnd(const RequestPtr& request, bool superseded) {
  // The flag must decide before the status: after a cancelled restart the status still holds the
  // earlier failure.
  if (superseded) {
    Count(counters_.superseded);
    return;
  }
  const grpc::Status& status = request->status();
  if (!status.ok()) {
    const auto code = static_cast<std::size_t>(status.error_code());
    // Codes past the table share its last slot. A negative code becomes a huge number in the cast
    // and lands there too.
    Count(counters_.call_failed[std::min(code, DatabaseWriteCounters::kCallCodes - 1)]);
  } else if (!request->reply().ok()) {
    const auto code = static_cast<std::size_t>(request->reply().status_code());
    Count(counters_.refused[std::min(code, DatabaseWriteCounters::kReplyCodes - 1)]);
  } else {
    Count(counters_.succeeded);
  }
}

}  // namespace tessaro_sensor_agent
