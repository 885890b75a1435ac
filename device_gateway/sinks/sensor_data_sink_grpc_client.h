// One registered sink of the fan-out: its stub, the call in flight, its own
// copy of the message being sent, its state (SensorDataSinkState), and its
// backlog: the messages meant for it that wait for its call in flight to
// end, oldest first, so that a slow sink gets them in order without holding
// up anyone else.
//
// Only the fan-out thread starts, cancels and reads calls and touches the
// backlog; the state is guarded by the client's mutex, which an
// unregistering thread uses to wait for kFinish. The client's address is
// the tag of its calls.
#pragma once

#include <grpc/support/time.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/status.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "device_gateway/health/health_counters.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/no_copy.h"
#include "device_gateway/sinks/loss_log.h"
#include "device_gateway/sinks/sensor_data_message_queue.h"
#include "device_gateway/sinks/sensor_data_sink_feature.h"
#include "device_gateway/sinks/sink_failure_log.h"
#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent {

class Pthread;

class SensorDataSinkGrpcClient : private NoCopy {
 public:
  using Stub = tessaro_sensor_grpc_service::SensorDataSink::StubInterface;

  static constexpr long kNotifyDeadlineMilliseconds = 500;

  SensorDataSinkGrpcClient(std::unique_ptr<Stub> stub, std::string name, unsigned features);

  const std::string& name() const { return name_; }
  unsigned features() const { return features_; }
  void* tag() { return this; }

  SensorDataSinkState GetState() const;
  void SetState(SensorDataSinkState state);

  bool IsUnregistered() const { return unregistered_.load(); }
  void MarkUnregistered() { unregistered_.store(true); }
  // kFinish, the unregistered flag cleared, and the waiting unregistering
  // thread released.
  void Finish();
  // Blocks until the state is kFinish.
  void WaitUntilFinished();

  // Copies `message` into `copy`; without the adjustment feature, drops the
  // entries of the adjustment device classes (9 to 16) from its data.
  void Filter(const Pthread* thread, const tessaro_sensor_grpc_service::SensorDataMessage& message,
              tessaro_sensor_grpc_service::SensorDataMessage& copy) const;

  // Appends `message` to the backlog. When `capacity` messages wait
  // already, the oldest goes, with the loss warning naming the sink.
  void Enqueue(const Pthread* thread, SensorDataMessagePtr message, size_t capacity);
  bool HasBacklog() const { return !backlog_.empty(); }
  size_t backlog_size() const { return backlog_.size(); }
  // Takes the oldest message of the backlog (an empty reference when none).
  SensorDataMessagePtr TakeNextMessage();

  // A registration of a name that is registered already: this client
  // replaces `predecessor` at once and takes the messages meant for the
  // name, but sends nothing until the predecessor's call in flight has
  // ended; then it takes over its backlog (in front of its own) and its
  // figures. Set before the client is registered.
  void set_predecessor(std::shared_ptr<SensorDataSinkGrpcClient> predecessor) {
    predecessor_ = std::move(predecessor);
  }
  bool HasPredecessor() const { return predecessor_ != nullptr; }
  // Takes over the finished predecessors (the oldest first); false while
  // one of them is not finished. At most `capacity` messages are kept, the
  // oldest going with the loss warning.
  bool TakeOverPredecessors(const Pthread* thread, size_t capacity);

  // Fresh context and status, the filtered copy of `message`, kRunning and
  // the call's deadline: everything of a call but its start.
  void PrepareNotify(const Pthread* thread,
                     const tessaro_sensor_grpc_service::SensorDataMessage& message);
  // Starts the prepared call on `queue`, tagged with tag().
  void StartNotify(grpc::CompletionQueue* queue);
  // kCancel and TryCancel of the call in flight.
  void CancelNotify();
  // Cancels the call in flight without touching the state (tear-down).
  void TryCancel();
  // The deadline of the last call started (gRPC monotonic clock).
  const gpr_timespec& call_deadline() const { return call_deadline_; }

  // A sink whose last call found no one to take it (UNAVAILABLE: its socket
  // is gone, its application ended without unregistering) rests for a
  // second before its next call; the messages meant for it meanwhile count
  // as failed notifications without a call, so that a dead sink costs one
  // call a second instead of one per message.
  static constexpr long kRestMilliseconds = 1000;
  bool IsResting(const gpr_timespec& now) const { return gpr_time_cmp(now, rest_until_) < 0; }
  // A message not sent because the sink rests.
  void SkipWhileResting(const Pthread* thread);
  // The backlog of a resting sink goes, each message counted as failed.
  void DropBacklogWhileResting(const Pthread* thread);

  grpc::StatusCode status_code() const { return status_.error_code(); }
  // The notification result line of the last completed call, and the
  // count of its outcome: called once for every completed call. A reply
  // with `ok` false counts as failed, logged with the reply's reason. A sink whose
  // calls keep failing gets its first failure logged, then one a minute
  // with a count (SinkFailureLog); a failure starts its rest.
  void WriteResultLog(const Pthread* thread, const char* context);
  const SinkCounters& counters() const { return counters_; }

 private:
  std::unique_ptr<Stub> stub_;
  std::unique_ptr<grpc::ClientContext> context_;
  grpc::Status status_;
  // A reply with `ok` false is a refused, failed notification.
  tessaro_sensor_grpc_service::ResultMessage reply_;
  std::unique_ptr<
      grpc::ClientAsyncResponseReaderInterface<tessaro_sensor_grpc_service::ResultMessage>>
      reader_;
  const std::string name_;
  // Set when the sink has left the registry and the fan-out has not yet
  // finished with it.
  std::atomic<bool> unregistered_{false};
  mutable std::mutex mutex_;  // guards state_
  std::condition_variable finished_;
  SensorDataSinkState state_ = SensorDataSinkState::kInit;
  const unsigned features_;
  tessaro_sensor_grpc_service::SensorDataMessage message_;  // the call's request
  gpr_timespec call_deadline_;
  mutable SinkCounters counters_;
  std::deque<SensorDataMessagePtr> backlog_;  // fan-out thread only
  SinkFailureLog failure_log_;                // fan-out thread only
  LossLog loss_log_;                          // fan-out thread only: backlog losses
  LossLog lost_notification_log_;             // fan-out thread only: cancelled, late
  gpr_timespec rest_until_;                   // fan-out thread only
  // The client this one replaces, until taken over (fan-out thread only,
  // once registered).
  std::shared_ptr<SensorDataSinkGrpcClient> predecessor_;

  // Drops the oldest message of the backlog as lost.
  void LoseOldest(const Pthread* thread);
  // The count line of backlog losses without a line of their own.
  void WriteMessagesLost(const Pthread* thread, size_t count) const;
  // A notification cancelled or past its deadline: true when its result
  // line is to be written (LossLog), after the count line that is due.
  bool NoteLostNotification(const Pthread* thread, LogLevel level);
  void WriteLostNotifications(const Pthread* thread, LogLevel level, size_t count) const;

  // The outcome of a call that the sink answered with `ok` false.
  void WriteRefusal(const Pthread* thread, const char* context);
  // The count line of SinkFailureLog, when it is due.
  void WriteFailureCount(const Pthread* thread, const SinkFailureLog::Failure& failure) const;
};

}  // namespace tessaro_sensor_agent
