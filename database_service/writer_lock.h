// The lock on the database's one writer connection, shared by the service's
// own writes (the group commit thread) and the writes of client SQL. The
// service comes first: a client waits while the service holds the writer or
// waits for it, and the service's wait is published so that a client
// statement holding the writer can give way (see UserSqlGuard). Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

class WriterLock : private NoCopy {
 public:
  using Clock = std::chrono::steady_clock;

  // Waits as long as it takes; a client holding the lock is interrupted
  // after UserSqlGuard's grace.
  void LockForService();
  // Waits until the lock is free and the service does not wait for it;
  // false, without the lock, when `deadline` passed or `cancelled` said so
  // first.
  bool LockForClient(Clock::time_point deadline, const std::function<bool()>& cancelled);
  void Unlock();

  // Since when the service has waited for a client holding the lock; nullopt
  // while it does not wait. Cheap: read by SQLite's progress handler.
  std::optional<Clock::time_point> ServiceWaitingSince() const;

 private:
  // How often a waiting client looks at its deadline and its call.
  static constexpr std::chrono::milliseconds kClientPoll{20};

  // Guards held_ and service_waiting_.
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int service_waiting_ = 0;
  // Clock ticks of the oldest waiting service write; 0 for none.
  std::atomic<Clock::rep> service_waiting_since_{0};
};

}  // namespace tessaro_sensor_agent
