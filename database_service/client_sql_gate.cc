/*
 * Keeps two counts under one mutex, calls that run and calls that wait, and turns a free slot into
 * a Pass. Enter takes a slot at once or joins a bounded wait; destroying the Pass runs Leave,
 * which gives the slot back and wakes one waiter.
 */
#include "database_service/client_sql_gate.h"

#include <algorithm>
#include <string>

#include "database_service/service_error.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

namespace pb = tessaro_sensor_grpc_service;

ClientSqlGate::Pass::~Pass() {
  // A moved-from Pass has a null gate_, so each slot is given back once.
  if (gate_ != nullptr) gate_->Leave();
}

ClientSqlGate::ClientSqlGate(unsigned max_running, unsigned max_waiting)
    : max_running_(std::max(1u, max_running)), max_waiting_(max_waiting) {}

ClientSqlGate::Pass ClientSqlGate::Enter(Clock::time_point deadline,
                                         const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (running_ < max_running_) {
    ++running_;
    WriteLog(LogLevel::kDebug, "client SQL call runs (%u running)", running_);
    return Pass(*this);
  }
  if (waiting_ >= max_waiting_) {
    throw ServiceError(pb::STATUS_CODE_NO_RESOURCE,
                       "too many SQL calls at once: " + std::to_string(max_running_) + " run and " +
                           std::to_string(max_waiting_) + " wait already");
  }
  ++waiting_;
  WriteLog(LogLevel::kDebug, "client SQL call waits for its turn (%u waiting)", waiting_);
  for (;;) {
    if (running_ < max_running_) {
      --waiting_;
      ++running_;
      WriteLog(LogLevel::kDebug, "client SQL call runs (%u running)", running_);
      return Pass(*this);
    }
    const Clock::time_point now = Clock::now();
    // The free slot is tested before this, so a call that wakes at its deadline still runs if it
    // finds one. cancelled runs with mutex_ held and must not enter the gate.
    if (now >= deadline || (cancelled && cancelled())) {
      --waiting_;
      throw ServiceError(pb::STATUS_CODE_SQL_ERROR,
                         "the call was cancelled or its time ran out while it waited for its turn");
    }
    // cancelled can only be polled, hence a wake-up after at most 20 ms, or sooner when the
    // deadline is nearer.
    left_.wait_until(lock, std::min(deadline, now + kPoll));
  }
}

void ClientSqlGate::Leave() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
  }
  left_.notify_one();
}

}  // namespace tessaro_sensor_agent
