// ReadingSender: puts a reading on the line as one or more SensorData
// messages (first part flagged 0x01, last part 0x02, offline data 0x04) and,
// once every part has been answered or given up, writes it to the record.
// A reading whose parts were dropped (the agent went away) is not recorded:
// it never reached the agent. Event loop thread only.
#pragma once

#include "parent_device_sim/conversation.h"
#include "parent_device_sim/reading.h"
#include "parent_device_sim/record_writer.h"
#include "parent_device_sim/sim_clock.h"

namespace tessaro_sensor_agent::parent_device_sim {

class ReadingSender {
 public:
  // `record` may be null (no record file).
  ReadingSender(Conversation& conversation, RecordWriter* record, const SimClock& clock)
      : conversation_(conversation), record_(record), clock_(clock) {}

  // Queues the reading split into `parts` messages (1 to 3, and never more
  // than it has registers), the registers shared out in order; drops it
  // whole when the conversation has no room for every part.
  void Send(Reading reading, unsigned int parts);

  unsigned long readings_queued() const { return readings_queued_; }
  unsigned long readings_dropped() const { return readings_dropped_; }

 private:
  Conversation& conversation_;
  RecordWriter* record_;
  const SimClock& clock_;
  unsigned long readings_queued_ = 0;
  unsigned long readings_dropped_ = 0;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
