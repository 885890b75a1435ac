// How often a sink's failed notifications are logged. A sink whose calls
// keep failing (its application ended and its socket is gone) would write
// one error line per message; instead its first failure is logged, then at
// most one failure a minute with the count of the failures since the last
// line, and once its calls go through again, how many failed in between.
//
// Used by the fan-out thread only.
#pragma once

#include <cstddef>

#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

class SinkFailureLog {
 public:
  static constexpr long long kIntervalSeconds = 60;

  // What to log for one failed call at `now` (monotonic clock).
  struct Failure {
    bool write = false;     // write this failure's line
    size_t since_last = 0;  // failures since the last line written, this one included
    long long seconds = 0;  // over how many seconds
  };
  Failure NoteFailure(const TimeSpec& now);

  // A call that went through; the number of failures in a row it ends (0
  // when the sink was not failing).
  size_t NoteSuccess();

 private:
  bool failing_ = false;
  TimeSpec last_written_;
  size_t unwritten_ = 0;  // failures since the last line written
  size_t in_a_row_ = 0;
};

}  // namespace tessaro_sensor_agent
