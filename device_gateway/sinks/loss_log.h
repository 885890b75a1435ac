// How often lost messages are logged. Under an overload every lost message
// would write its warning line (and sync the log file), and the thread that
// should be delivering would spend its time in the log: instead the first
// kLinesPerInterval losses of each second get their own line, and the
// others are counted and written as one count line a second later (with
// the next loss, or when the owner asks for what is due). The counters of
// the status service count every loss all the same.
//
// One per queue and per sink; used by one thread at a time (its owner's
// lock or thread).
#pragma once

#include <cstddef>

#include "device_gateway/platform/time_spec.h"

namespace tessaro_sensor_agent {

class LossLog {
 public:
  static constexpr long long kIntervalMilliseconds = 1000;
  static constexpr size_t kLinesPerInterval = 3;

  // A loss at `now` (monotonic clock): true when its own line is to be
  // written. `unwritten` becomes the count of earlier losses that got no
  // line and are now due (their count line goes first), else 0.
  bool NoteLoss(const TimeSpec& now, size_t& unwritten);
  // The losses without a line, once their second is over (0 before, or
  // when there are none); they are then taken as written.
  size_t TakeDue(const TimeSpec& now);
  bool HasUnwritten() const { return unwritten_ > 0; }

 private:
  bool Elapsed(const TimeSpec& now) const;

  bool started_ = false;
  TimeSpec interval_start_;
  size_t lines_ = 0;      // lines written in this interval
  size_t unwritten_ = 0;  // losses without a line since the last count line
};

}  // namespace tessaro_sensor_agent
