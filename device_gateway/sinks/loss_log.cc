/*
 * Rations log lines per interval: a loss gets its own line or joins a count, which the first loss
 * after the interval or TakeDue hands back and resets.
 */
#include "device_gateway/sinks/loss_log.h"

namespace tessaro_sensor_agent {

bool LossLog::Elapsed(const TimeSpec& now) const {
  return !started_ || now - interval_start_ >= TimeSpec::FromMilliseconds(kIntervalMilliseconds);
}

bool LossLog::NoteLoss(const TimeSpec& now, size_t& unwritten) {
  unwritten = 0;
  if (Elapsed(now)) {
    started_ = true;
    interval_start_ = now;
    lines_ = 0;
    unwritten = unwritten_;
    unwritten_ = 0;
  }
  if (lines_ < kLinesPerInterval) {
    ++lines_;
    return true;
  }
  ++unwritten_;
  return false;
}

size_t LossLog::TakeDue(const TimeSpec& now) {
  if (unwritten_ == 0 || !Elapsed(now)) return 0;
  const size_t due = unwritten_;
  unwritten_ = 0;
  // The count line opens a new interval and uses one of its three lines, leaving two for losses.
  interval_start_ = now;
  lines_ = 1;  // the count line
  return due;
}

}  // namespace tessaro_sensor_agent
