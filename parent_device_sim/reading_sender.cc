/*
 * Splits a reading into SensorData requests and hands them to the conversation together, or counts
 * the reading as dropped if they do not all fit. The requests share one Progress through their
 * completion callbacks, and the callback that brings the remaining count to zero writes the record
 * line.
 */
#include "parent_device_sim/reading_sender.h"

#include <algorithm>
#include <memory>

#include "device_gateway/gateway_protocol/sensor_data_payload.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gateway_protocol::MessageType;
using gateway_protocol::SensorDataPayload;

constexpr unsigned int kMostParts = 3;

// What the parts of one reading share until the last one is done.
struct Progress {
  Reading reading;
  unsigned int parts = 1;
  unsigned int remaining = 1;
  bool acknowledged = true;
  bool dropped = false;
};

}  // namespace

void ReadingSender::Send(Reading reading, unsigned int parts) {
  const std::size_t count = reading.registers.size();
  // The inner max keeps the upper bound at 1 for a reading without registers, which still goes out
  // as one empty message. With 2 registers and 5 requested parts the result is 2.
  parts = static_cast<unsigned int>(std::clamp<std::size_t>(
      parts, 1, std::max<std::size_t>(1, std::min<std::size_t>(count, kMostParts))));
  if (conversation_.waiting() + parts > Conversation::kMostWaiting) {
    // All parts or none: a reading cut short would leave the agent waiting
    // for its last part.
    ++readings_dropped_;
    return;
  }
  // Shared ownership, because the callbacks run after Send has returned; the last one released
  // frees the reading.
  auto progress = std::make_shared<Progress>();
  progress->parts = parts;
  progress->remaining = parts;
  progress->reading = std::move(reading);
  ++readings_queued_;

  const Reading& whole = progress->reading;
  std::size_t next = 0;
  for (unsigned int part = 0; part < parts; ++part) {
    // Share the registers out as evenly as possible, earlier parts first.
    const std::size_t take = (count - next) / (parts - part);
    SensorDataPayload payload;
    payload.node_id = whole.node_id;
    payload.unix_time = whole.timestamp;
    if (part == 0) payload.flags |= gateway_protocol::kSensorDataFirstPart;
    if (part + 1 == parts) payload.flags |= gateway_protocol::kSensorDataLastPart;
    if (whole.offline) payload.flags |= gateway_protocol::kSensorDataOffline;
    for (std::size_t i = next; i < next + take; ++i) {
      payload.registers.push_back(whole.registers[i].reg);
    }
    next += take;

    OutgoingRequest request;
    request.type = MessageType::kSensorData;
    WriteData(request.payload, payload);
    request.done = [this, progress](RequestOutcome outcome, const Reply*) {
      if (outcome == RequestOutcome::kDropped) progress->dropped = true;
      if (outcome == RequestOutcome::kGivenUp) progress->acknowledged = false;
      // The count goes down first, whatever the outcome, so that the last part is recognised even
      // after a drop. A part given up does not suppress the record; it is written with
      // acknowledged false.
      if (--progress->remaining > 0 || progress->dropped || record_ == nullptr) return;
      record_->Write(progress->reading, clock_.UnixNow(), progress->parts, progress->acknowledged);
    };
    conversation_.Enqueue(std::move(request));
  }
}

}  // namespace tessaro_sensor_agent::parent_device_sim
