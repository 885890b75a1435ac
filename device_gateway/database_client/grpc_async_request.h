// One asynchronous unary call that may be started again: its context, status
// and reply, the owned requester that knows what to send, and an alarm that
// spaces restarts out. The object's address is the tag of its call and of
// its alarm on the completion queue.
//
// Threads: the thread that starts or restarts it (a setter's caller, then
// the completion thread) and any thread that cancels it; the mutex orders
// them. Status and reply are read only after the tag came back.
#pragma once

#include <grpc/support/time.h>
#include <grpcpp/alarm.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/status.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

template <typename RequesterType, typename ReplyType>
class GrpcAsyncRequest : private NoCopy {
 public:
  explicit GrpcAsyncRequest(std::unique_ptr<RequesterType> requester)
      : requester_(std::move(requester)) {}

  void* tag() { return this; }
  RequesterType& requester() { return *requester_; }
  const RequesterType& requester() const { return *requester_; }
  const grpc::Status& status() const { return status_; }
  const ReplyType& reply() const { return reply_; }

  // Starts the call with a fresh context whose deadline is `milliseconds`
  // from now (gRPC monotonic clock). False, and nothing started, when the
  // request was cancelled.
  bool Start(grpc::CompletionQueue* queue, long milliseconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_for_restart_ = false;
    if (cancelled_) return false;
    context_ = std::make_unique<grpc::ClientContext>();
    context_->set_deadline(gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                                        gpr_time_from_millis(milliseconds, GPR_TIMESPAN)));
    status_ = grpc::Status();
    reply_ = ReplyType();
    reader_ = requester_->PrepareAsyncRequest(context_.get(), queue);
    reader_->StartCall();
    reader_->Finish(&reply_, &status_, tag());
    return true;
  }

  // Sets the alarm that brings the tag back after the next restart delay:
  // 100 ms, doubled for every restart, at most 5 s. False, and nothing set,
  // when the request was cancelled.
  bool ScheduleRestart(grpc::CompletionQueue* queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return false;
    restart_delay_ms_ = restart_delay_ms_ == 0
                            ? kFirstRestartDelayMs
                            : std::min(restart_delay_ms_ * 2, kMaxRestartDelayMs);
    alarm_.Set(queue,
               gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                            gpr_time_from_millis(restart_delay_ms_, GPR_TIMESPAN)),
               tag());
    waiting_for_restart_ = true;
    return true;
  }

  // True from ScheduleRestart until the next Start: the returning tag is
  // then the alarm's.
  bool IsWaitingForRestart() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_for_restart_;
  }

  // Cancels the call in flight or the restart waited for; a request once
  // cancelled is never started again.
  void Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (context_) context_->TryCancel();
    if (waiting_for_restart_) alarm_.Cancel();
  }

  bool IsCancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }

  long restart_delay_ms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return restart_delay_ms_;
  }

 private:
  static constexpr long kFirstRestartDelayMs = 100;
  static constexpr long kMaxRestartDelayMs = 5000;

  mutable std::mutex mutex_;  // guards everything below but the requester
  std::unique_ptr<grpc::ClientContext> context_;
  grpc::Status status_;
  ReplyType reply_;
  std::unique_ptr<grpc::ClientAsyncResponseReaderInterface<ReplyType>> reader_;
  grpc::Alarm alarm_;
  bool waiting_for_restart_ = false;
  bool cancelled_ = false;
  long restart_delay_ms_ = 0;
  std::unique_ptr<RequesterType> requester_;
};

}  // namespace tessaro_sensor_agent
