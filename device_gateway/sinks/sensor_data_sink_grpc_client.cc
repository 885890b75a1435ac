/*
 * Carries one sink through its Notify calls: messages wait in a backlog, are taken one at a time,
 * filtered into the client's own request and sent with a deadline, and the outcome is counted and
 * logged. PrepareNotify has to come before StartNotify, because the call uses the context,
 * request, reply and status until its completion arrives under this object's tag; WriteResultLog
 * reads them after that. The mutex covers the state alone, so the backlog and the logs need a
 * single calling thread. A client that replaces another merges its backlog and counts once that
 * one has reached kFinish.
 */
#include "device_gateway/sinks/sensor_data_sink_grpc_client.h"

#include <atomic>
#include <iterator>
#include <utility>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {
namespace {

using tessaro_sensor_grpc_service::SensorData;
using tessaro_sensor_grpc_service::SensorDataMessage;

// Has to equal SensorDataSinkFeatureToBit(kAdjustment), which is 1 << 2.
constexpr unsigned kAdjustmentBit = 4;
// The sink whose lost notifications are raised to warning level.
constexpr char kDatabaseManager[] = "database-manager";

// An entry without a sensor is treated as class 0, which lies below the range, so Filter keeps it.
bool IsAdjustmentData(const SensorData& data) {
  int device_class = data.has_sensor() ? data.sensor().device_class() : 0;
  return device_class >=
             tessaro_sensor_grpc_service::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_1 &&
         device_class <= tessaro_sensor_grpc_service::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_8;
}

}  // namespace

SensorDataSinkGrpcClient::SensorDataSinkGrpcClient(std::unique_ptr<Stub> stub, std::string name,
                                                   unsigned features)
    : stub_(std::move(stub)),
      name_(std::move(name)),
      features_(features),
      call_deadline_(gpr_inf_past(GPR_CLOCK_MONOTONIC)),
      rest_until_(gpr_inf_past(GPR_CLOCK_MONOTONIC)) {}

void SensorDataSinkGrpcClient::Enqueue(const Pthread* thread, SensorDataMessagePtr message,
                                       size_t capacity) {
  // With 0 the loop below would never end by its condition, as size() >= 0 holds even for an empty
  // backlog, and LoseOldest would read a front that does not exist.
  if (capacity == 0) capacity = 1;
  // Gives earlier losses their count line when it is due, even if this message pushes nothing out.
  if (loss_log_.HasUnwritten()) {
    const size_t due = loss_log_.TakeDue(GetCurrentTime(ClockId::kMonotonic));
    if (due > 0) WriteMessagesLost(thread, due);
  }
  while (backlog_.size() >= capacity) LoseOldest(thread);
  // With capacity 3 and three messages waiting, the loop leaves two and this one makes three
  // again.
  backlog_.push_back(std::move(message));
}

// Needs a backlog that is not empty. Each loss is counted, while the log line depends on what
// loss_log_ allows.
void SensorDataSinkGrpcClient::LoseOldest(const Pthread* thread) {
  Count(counters_.missed);
  size_t unwritten = 0;
  const bool write = loss_log_.NoteLoss(GetCurrentTime(ClockId::kMonotonic), unwritten);
  if (unwritten > 0) WriteMessagesLost(thread, unwritten);
  if (write) {
    const SensorDataMessage& oldest = *backlog_.front();
    WriteLog(thread, LogLevel::kWarning, "'%s': SENSOR DATA MESSAGE LOST: %s, %d, timesetamp: %lld",
             name_.c_str(), oldest.serial_number().c_str(), oldest.child_number(),
             static_cast<long long>(oldest.timestamp()));
  }
  // Removed last, because `oldest` above refers to the message that this entry holds.
  backlog_.pop_front();
}

void SensorDataSinkGrpcClient::WriteMessagesLost(const Pthread* thread, size_t count) const {
  WriteLog(thread, LogLevel::kWarning,
           "'%s': SENSOR DATA MESSAGES LOST: %zu more, not logged one by one", name_.c_str(),
           count);
}

// The count of earlier losses is written here, so it stands in the log ahead of the result line
// that the caller writes on true.
bool SensorDataSinkGrpcClient::NoteLostNotification(const Pthread* thread, LogLevel level) {
  size_t unwritten = 0;
  const bool write =
      lost_notification_log_.NoteLoss(GetCurrentTime(ClockId::kMonotonic), unwritten);
  if (unwritten > 0) WriteLostNotifications(thread, level, unwritten);
  return write;
}

void SensorDataSinkGrpcClient::WriteLostNotifications(const Pthread* thread, LogLevel level,
                                                      size_t count) const {
  WriteLog(thread, level,
           "'%s': %zu more notifications cancelled or past the deadline, not logged one by one",
           name_.c_str(), count);
}

// Works through a chain recursively: if C replaced B and B replaced A, B first takes over A, then
// C takes over B, which leaves A's messages in front, then B's, then C's own. A false return keeps
// the predecessor in place, so the caller can ask again later.
bool SensorDataSinkGrpcClient::TakeOverPredecessors(const Pthread* thread, size_t capacity) {
  while (predecessor_) {
    SensorDataSinkGrpcClient& old = *predecessor_;
    if (old.GetState() != SensorDataSinkState::kFinish) return false;
    // A predecessor that was replaced before it had taken over its own.
    if (!old.TakeOverPredecessors(thread, capacity)) return false;
    // Its messages are older than those that came since.
    backlog_.insert(backlog_.begin(), std::make_move_iterator(old.backlog_.begin()),
                    std::make_move_iterator(old.backlog_.end()));
    old.backlog_.clear();
    // Added and not assigned, since this client may have counts of its own; the figures of a name
    // thus carry on when it is registered again.
    for (auto counter :
         {&SinkCounters::delivered, &SinkCounters::cancelled, &SinkCounters::deadline_exceeded,
          &SinkCounters::failed, &SinkCounters::missed}) {
      (counters_.*counter).fetch_add(Read(old.counters_.*counter), std::memory_order_relaxed);
    }
    // Ends the loop and makes sure that a later call does not add the same figures twice.
    predecessor_.reset();
  }
  // Trimmed only after the merge, so the loss falls on the oldest messages of the whole: 8 taken
  // over and 5 of its own with capacity 10 lose the first 3. The test is > and not >= as in
  // Enqueue, because no message is about to be added.
  if (capacity == 0) capacity = 1;
  while (backlog_.size() > capacity) LoseOldest(thread);
  return true;
}

SensorDataMessagePtr SensorDataSinkGrpcClient::TakeNextMessage() {
  if (backlog_.empty()) return SensorDataMessagePtr();
  SensorDataMessagePtr message = std::move(backlog_.front());
  backlog_.pop_front();
  return message;
}

SensorDataSinkState SensorDataSinkGrpcClient::GetState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void SensorDataSinkGrpcClient::SetState(SensorDataSinkState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
}

// State and notification share the mutex with WaitUntilFinished, so a waiter cannot miss the
// change between its test and its sleep.
void SensorDataSinkGrpcClient::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = SensorDataSinkState::kFinish;
  unregistered_.store(false);
  finished_.notify_all();
}

void SensorDataSinkGrpcClient::WaitUntilFinished() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns at once when kFinish is already set, and spurious wake-ups go back to sleep. Another
  // thread has to call Finish, or this waits for good.
  finished_.wait(lock, [this] { return state_ == SensorDataSinkState::kFinish; });
}

void SensorDataSinkGrpcClient::Filter(const Pthread* thread, const SensorDataMessage& message,
                                      SensorDataMessage& copy) const {
  copy = message;
  if ((features_ & kAdjustmentBit) != 0) return;
  WriteLog(thread, LogLevel::kDebug,
           "'%s' does not support adjustment feature. so erase adjustment data", name_.c_str());
  auto* data = copy.mutable_data();
  // Keeps the order of the remaining entries.
  int kept = 0;
  // Moves kept entries forward over dropped ones. For A, x, B with x dropped, `kept` is 1 when i
  // reaches 2, the swap gives A, B, x, and the delete below removes one entry from index 2.
  for (int i = 0; i < data->size(); ++i) {
    if (IsAdjustmentData(data->Get(i))) continue;
    if (kept != i) data->SwapElements(kept, i);
    ++kept;
  }
  data->DeleteSubrange(kept, data->size() - kept);
}

void SensorDataSinkGrpcClient::PrepareNotify(const Pthread* thread,
                                             const SensorDataMessage& message) {
  // A ClientContext serves one call only. Replacing it destroys the previous one, so the previous
  // call must have completed before this runs.
  context_ = std::make_unique<grpc::ClientContext>();
  status_ = grpc::Status();
  reply_.Clear();
  Filter(thread, message, message_);
  SetState(SensorDataSinkState::kRunning);
  // The 500 ms run from here and not from StartNotify, so a delay between the two shortens the
  // time the sink has. The deadline must be in the context before the call starts.
  call_deadline_ = gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                                gpr_time_from_millis(kNotifyDeadlineMilliseconds, GPR_TIMESPAN));
  context_->set_deadline(call_deadline_);
}

// PrepareAsyncNotify sends nothing yet; StartCall does, and Finish requests the one completion
// that brings back the tag. Until then this object has to stay alive.
void SensorDataSinkGrpcClient::StartNotify(grpc::CompletionQueue* queue) {
  reader_ = stub_->PrepareAsyncNotify(context_.get(), message_, queue);
  reader_->StartCall();
  reader_->Finish(&reply_, &status_, tag());
}

// Cancelling is only a request: the completion still arrives on the queue and may even report
// success if the reply was faster. The client can be neither reused nor destroyed before that.
void SensorDataSinkGrpcClient::CancelNotify() {
  SetState(SensorDataSinkState::kCancel);
  TryCancel();
}

void SensorDataSinkGrpcClient::TryCancel() {
  // There is no context before the first PrepareNotify.
  if (context_) context_->TryCancel();
}

// Puts a completed call into the counters: a delivery adds to `delivered` alone, anything else to
// `missed` and to one of `cancelled`, `deadline_exceeded` or `failed`. Calling it twice for one
// completion would count it twice.
void SensorDataSinkGrpcClient::WriteResultLog(const Pthread* thread, const char* context) {
  const char* serial_number = message_.serial_number().c_str();
  int child_number = message_.child_number();
  long long timestamp = static_cast<long long>(message_.timestamp());
  LogLevel lost_level = name_ == kDatabaseManager ? LogLevel::kWarning : LogLevel::kInfo;
  grpc::StatusCode code = status_.error_code();
  // A sink that took the call but answers `ok` false (a full database
  // service) did not take the message: a failed notification.
  const bool refused = status_.ok() && !reply_.ok();
  if (status_.ok() && !refused) {
    Count(counters_.delivered);
  } else {
    Count(counters_.missed);
  }
  // Leaves before the success branch, although the gRPC code is OK, so a refusal does not end the
  // run of failures.
  if (refused) {
    WriteRefusal(thread, context);
    return;
  }
  if (lost_notification_log_.HasUnwritten()) {
    const size_t due = lost_notification_log_.TakeDue(GetCurrentTime(ClockId::kMonotonic));
    if (due > 0) WriteLostNotifications(thread, lost_level, due);
  }
  if (code == grpc::StatusCode::OK) {
    // The infinite past is earlier than any current time, which makes IsResting false at once.
    rest_until_ = gpr_inf_past(GPR_CLOCK_MONOTONIC);
    size_t failures = failure_log_.NoteSuccess();
    if (failures > 1) {
      WriteLog(thread, LogLevel::kNotice, "'%s': %zu notifications failed in a row", name_.c_str(),
               failures);
    }
  }
  switch (code) {
    case grpc::StatusCode::OK:
      WriteLog(thread, LogLevel::kDebug,
               "%s: sensor data message: %s: notification succeeded: '%s':'%d':'%lld'", context,
               name_.c_str(), serial_number, child_number, timestamp);
      break;
    case grpc::StatusCode::CANCELLED:
      Count(counters_.cancelled);
      // Cancelled and late calls go through their own loss log; they neither extend the run in
      // failure_log_ nor start a rest.
      if (!NoteLostNotification(thread, lost_level)) break;
      WriteLog(thread, lost_level,
               "%s: sensor data message: %s: notification cancelled: '%s':'%d':'%lld'", context,
               name_.c_str(), serial_number, child_number, timestamp);
      break;
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      Count(counters_.deadline_exceeded);
      if (!NoteLostNotification(thread, lost_level)) break;
      WriteLog(thread, lost_level,
               "%s: sensor data message: %s: notification exceeded the deadline: '%s':'%d':'%lld'",
               context, name_.c_str(), serial_number, child_number, timestamp);
      break;
    default: {
      Count(counters_.failed);
      // Set before the test of failure.write, so the sink rests even when this failure gets no
      // line. Other error codes do not start a rest, as the sink may well be reachable.
      if (code == grpc::StatusCode::UNAVAILABLE) {
        rest_until_ = gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                                   gpr_time_from_millis(kRestMilliseconds, GPR_TIMESPAN));
      }
      SinkFailureLog::Failure failure =
          failure_log_.NoteFailure(GetCurrentTime(ClockId::kMonotonic));
      if (!failure.write) break;
      WriteLog(thread, LogLevel::kErr,
               "%s: sensor data message: %s: notification failed: '%s':'%d':'%lld':'%s':'%d':'%s'",
               context, name_.c_str(), serial_number, child_number, timestamp,
               status_.error_message().c_str(), static_cast<int>(code),
               status_.error_details().c_str());
      WriteFailureCount(thread, failure);
      break;
    }
  }
}

void SensorDataSinkGrpcClient::WriteRefusal(const Pthread* thread, const char* context) {
  Count(counters_.failed);
  // Logged as the other failures: the first, then one a minute with a count.
  SinkFailureLog::Failure failure = failure_log_.NoteFailure(GetCurrentTime(ClockId::kMonotonic));
  if (!failure.write) return;
  WriteLog(thread, LogLevel::kErr,
           "%s: sensor data message: %s: notification refused: '%s':'%d':'%lld':'%s':'%d'", context,
           name_.c_str(), message_.serial_number().c_str(), message_.child_number(),
           static_cast<long long>(message_.timestamp()), reply_.reason().c_str(),
           static_cast<int>(reply_.status_code()));
  WriteFailureCount(thread, failure);
}

// Adds to `missed` and to the run of failures, but not to `failed`, which counts calls that were
// made.
void SensorDataSinkGrpcClient::SkipWhileResting(const Pthread* thread) {
  Count(counters_.missed);
  WriteFailureCount(thread, failure_log_.NoteFailure(GetCurrentTime(ClockId::kMonotonic)));
}

void SensorDataSinkGrpcClient::DropBacklogWhileResting(const Pthread* thread) {
  // Five waiting messages raise `missed` by five and note five failures.
  for (; !backlog_.empty(); backlog_.pop_front()) SkipWhileResting(thread);
}

void SensorDataSinkGrpcClient::WriteFailureCount(const Pthread* thread,
                                                 const SinkFailureLog::Failure& failure) const {
  if (!failure.write || failure.since_last <= 1) return;
  WriteLog(thread, LogLevel::kErr, "'%s': notification failed %zu times in %lld s", name_.c_str(),
           failure.since_last, failure.seconds);
}

}  // namespace tessaro_sensor_agent
