/*
 * Thins out the log lines of a failing sink by tracking the run of failures since its last success
 * and the time of its last written line.
 */
#include "device_gateway/sinks/sink_failure_log.h"

namespace tessaro_sensor_agent {

SinkFailureLog::Failure SinkFailureLog::NoteFailure(const TimeSpec& now) {
  Failure failure;
  ++in_a_row_;
  if (failing_ && (now - last_written_).seconds < kIntervalSeconds) {
    ++unwritten_;
    return failure;
  }
  failure.write = true;
  // This failure counts too: after 4 unwritten ones since_last is 5.
  failure.since_last = unwritten_ + 1;
  failure.seconds = failing_ ? (now - last_written_).seconds : 0;
  failing_ = true;
  last_written_ = now;
  unwritten_ = 0;
  return failure;
}

size_t SinkFailureLog::NoteSuccess() {
  size_t ended = in_a_row_;
  failing_ = false;
  unwritten_ = 0;
  in_a_row_ = 0;
  return ended;
}

}  // namespace tessaro_sensor_agent
