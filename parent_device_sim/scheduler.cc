/*
 * Keeps each pending event in two maps that must change together: events_, sorted by due time and
 * id, gives the next event, and due_of_ lets Cancel rebuild that key from the id alone.
 */
#include "parent_device_sim/scheduler.h"

namespace tessaro_sensor_agent::parent_device_sim {

Scheduler::TimerId Scheduler::At(int64_t due, Action action) {
  const TimerId id = next_id_++;
  events_.emplace(std::make_pair(due, id), std::move(action));
  due_of_.emplace(id, due);
  return id;
}

void Scheduler::Cancel(TimerId id) {
  const auto found = due_of_.find(id);
  if (found == due_of_.end()) return;
  events_.erase(std::make_pair(found->second, id));
  due_of_.erase(found);
}

void Scheduler::Clear() {
  events_.clear();
  due_of_.clear();
}

void Scheduler::RunDue(int64_t now) {
  while (!events_.empty() && events_.begin()->first.first <= now) {
    auto first = events_.begin();
    Action action = std::move(first->second);
    // Both entries go before the action runs, so the action may schedule, cancel its own id or
    // call Clear without disturbing the loop, which looks up the first event afresh each time.
    due_of_.erase(first->first.second);
    events_.erase(first);
    action();
  }
}

bool Scheduler::NextDue(int64_t& due) const {
  if (events_.empty()) return false;
  due = events_.begin()->first.first;
  return true;
}

}  // namespace tessaro_sensor_agent::parent_device_sim
