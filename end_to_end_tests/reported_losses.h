// The readings that an agent's log reports as not delivered, read once: a
// reading lost from the queue is lost for every sink; a sink's own backlog
// or a failed, late or cancelled notification names the sink. Checking a
// reading against the log is then a look-up, not a pass over the log, which
// matters when an hour's log is checked for every missing reading.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>

#include "end_to_end_tests/readings.h"

namespace tessaro_sensor_agent::end_to_end {

class ReportedLosses {
 public:
  explicit ReportedLosses(const std::string& agent_log);

  bool Contains(const std::string& sink_name, const Reading& reading) const;

 private:
  using Key = std::tuple<std::string, int, long long>;  // serial number, child, measuring time

  void ReadLine(const std::string& line);

  std::set<Key> from_the_queue_;
  std::map<std::string, std::set<Key>> by_sink_;
};

}  // namespace tessaro_sensor_agent::end_to_end
