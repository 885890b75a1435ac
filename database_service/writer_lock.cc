/*
 * Shares one lock between service writes and client SQL: a count of waiting service writes holds
 * clients back even when the lock is free, and an atomic timestamp shows that wait without the
 * mutex.
 */
#include "database_service/writer_lock.h"

#include <algorithm>

namespace tessaro_sensor_agent {

void WriterLock::LockForService() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!held_) {
    held_ = true;
    return;
  }
  // A second waiter 0.5 s later leaves the time alone, so the client's 1 s grace does not restart.
  if (service_waiting_++ == 0) {
    // Never 0 for a real time: the steady clock started long before.
    service_waiting_since_ = std::max<Clock::rep>(1, Clock::now().time_since_epoch().count());
  }
  released_.wait(lock, [this] { return !held_; });
  held_ = true;
  if (--service_waiting_ == 0) service_waiting_since_ = 0;
}

bool WriterLock::LockForClient(Clock::time_point deadline, const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!held_ && service_waiting_ == 0) {
      held_ = true;
      return true;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline || (cancelled && cancelled())) return false;
    // Cancellation notifies nobody, hence the 20 ms cap.
    released_.wait_until(lock, std::min(deadline, now + kClientPoll));
  }
}

void WriterLock::Unlock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  // Waking just one could pick a client, which sleeps again while the service, waiting without a
  // timeout, misses the release.
  released_.notify_all();
}

std::optional<WriterLock::Clock::time_point> WriterLock::ServiceWaitingSince() const {
  const Clock::rep since = service_waiting_since_.load();
  if (since == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(since));
}

}  // namespace tessaro_sensor_agent
