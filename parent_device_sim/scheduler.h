// Scheduler: the timed events of the simulation (readings, time requests,
// polls, delayed configuration results ...), on one millisecond clock that
// the event loop supplies. Events run in the order of their due time, and
// events due at the same time in the order they were scheduled, also when
// the loop comes late: that order, not the timing, decides what is sent, so
// one seed gives the same conversation. Event loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace tessaro_sensor_agent::parent_device_sim {

class Scheduler {
 public:
  using TimerId = uint64_t;
  using Action = std::function<void()>;

  // Schedules `action` at `due` (milliseconds on the loop's clock).
  TimerId At(int64_t due, Action action);
  // Cancels a scheduled event; an event that ran or was cancelled is ignored.
  void Cancel(TimerId id);
  // Cancels everything.
  void Clear();

  // Runs every event due at or before `now`. Events that an action
  // schedules at or before `now` run in the same call, after the events
  // already due at their time.
  void RunDue(int64_t now);

  // Due time of the next event; false when nothing is scheduled.
  bool NextDue(int64_t& due) const;
  std::size_t size() const { return events_.size(); }

 private:
  // Key: due time and scheduling order (the TimerId).
  std::map<std::pair<int64_t, TimerId>, Action> events_;
  std::map<TimerId, int64_t> due_of_;
  TimerId next_id_ = 1;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
