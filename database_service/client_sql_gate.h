// Admission of client SQL (ExecuteSQL, ExecuteMultiSQL): at most a few
// calls run at once, each holding one connection at a time, so that client
// SQL never holds more than half of the pool and the service's own
// procedures always find a connection. A few more calls may wait for their
// turn, within their deadline; beyond that a call is refused at once rather
// than holding one of the server's threads. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class ClientSqlGate : private NoCopy {
 public:
  using Clock = std::chrono::steady_clock;

  // A turn to run; the next call may go when it is destroyed.
  class Pass : private NoCopy {
   public:
    explicit Pass(ClientSqlGate& gate) : gate_(&gate) {}
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    ~Pass();

   private:
    ClientSqlGate* gate_;
  };

  ClientSqlGate(unsigned max_running, unsigned max_waiting);

  // Waits for a turn. Throws ServiceError STATUS_CODE_NO_RESOURCE when
  // max_waiting calls wait already, STATUS_CODE_SQL_ERROR when `deadline`
  // passed or `cancelled` said so first.
  Pass Enter(Clock::time_point deadline, const std::function<bool()>& cancelled);

 private:
  // How often a waiting call looks at its deadline and its caller.
  static constexpr std::chrono::milliseconds kPoll{20};

  void Leave();

  const unsigned max_running_;
  const unsigned max_waiting_;

  // Guards running_ and waiting_.
  std::mutex mutex_;
  std::condition_variable left_;
  unsigned running_ = 0;
  unsigned waiting_ = 0;
};

}  // namespace tessaro_sensor_agent
