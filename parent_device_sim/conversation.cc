/*
 * Runs a stop-and-wait exchange: Pump moves a request from queue_ to outstanding_, Send writes it,
 * and OnLine or OnTime leads to its completion or a resend. While outstanding_ is set, Pump starts
 * nothing, so its text, sequence number and deadline describe the line last written. The caller
 * drives everything: it must call Pump again after a request ends, and OnTime for a deadline to
 * take effect.
 */
#include "parent_device_sim/conversation.h"

#include "device_gateway/gateway_protocol/agent_payloads.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/platform/log.h"
#include "parent_device_sim/message_names.h"

namespace tessaro_sensor_agent::parent_device_sim {

using gateway_protocol::MessageHeader;
using gateway_protocol::MessageType;

void Conversation::Enqueue(OutgoingRequest request) {
  if (queue_.size() < kMostWaiting) {
    queue_.push_back(std::move(request));
    return;
  }
  // Logged on the first drop and then once per thousand.
  if (overflows_++ % 1000 == 0) {
    // The test above has already counted this drop, so the first message reports 1 and the next
    // one 1001.
    WriteLog(LogLevel::kWarning, "the agent does not keep up: %s dropped (%lu dropped so far)",
             MessageTypeName(request.type), overflows_);
  }
  // The completion runs inside Enqueue, before the caller gets control back.
  if (request.done) request.done(RequestOutcome::kDropped, nullptr);
}

// Skips the kMostWaiting check, so the queue can grow past it. Two urgent requests queued in a row
// go out in reverse order.
void Conversation::EnqueueUrgent(OutgoingRequest request) { queue_.push_front(std::move(request)); }

// The counter wraps from 255 to 0. If a SensorData got 7 and 255 other requests follow, the next
// number is 7 again; a SensorData then skips it and takes 8.
unsigned char Conversation::NextSequenceNumber(MessageType type) {
  unsigned char number = next_sequence_number_++;
  if (type == MessageType::kSensorData) {
    if (last_sensor_data_sequence_ && *last_sensor_data_sequence_ == number) {
      number = next_sequence_number_++;
    }
    last_sensor_data_sequence_ = number;
  }
  return number;
}

void Conversation::Pump(int64_t now) {
  if (outstanding_ || queue_.empty()) return;
  Outstanding next;
  next.request = std::move(queue_.front());
  queue_.pop_front();
  next.sequence_number = NextSequenceNumber(next.request.type);
  MessageHeader header;
  header.sequence_number = next.sequence_number;
  header.message_type = next.request.type;
  WriteData(next.text, header);
  next.text += next.request.payload;
  // Send reads the request from outstanding_, so it has to be stored first.
  outstanding_ = std::move(next);
  Send(now);
}

void Conversation::Send(int64_t now) {
  WriteLog(LogLevel::kDebug, "send %s (sequence %u)", MessageTypeName(outstanding_->request.type),
           outstanding_->sequence_number);
  // Every send starts a fresh time-out. With the default settings a request that gets no reply is
  // sent four times and given up about 8000 ms after the first send.
  outstanding_->deadline = now + settings_.reply_timeout_ms;
  port_.WriteLineCrc(outstanding_->text);
}

void Conversation::Resend(int64_t now, const char* why) {
  if (outstanding_->resends >= settings_.max_resends) {
    WriteLog(LogLevel::kWarning, "%s (sequence %u): %s after %d resends; given up",
             MessageTypeName(outstanding_->request.type), outstanding_->sequence_number, why,
             outstanding_->resends);
    // Moved out and cleared before the completion runs, so that the callback finds no request
    // outstanding.
    Outstanding given_up = std::move(*outstanding_);
    outstanding_.reset();
    if (given_up.request.done) given_up.request.done(RequestOutcome::kGivenUp, nullptr);
    return;
  }
  ++outstanding_->resends;
  ++resends_;
  WriteLog(LogLevel::kNotice, "%s (sequence %u): %s; resending",
           MessageTypeName(outstanding_->request.type), outstanding_->sequence_number, why);
  Send(now);
}

void Conversation::OnLine(const std::string& text, int64_t now) {
  MessageHeader header;
  unsigned int pos = 0;
  try {
    ReadData(text, pos, header);
  } catch (const gateway_protocol::Error& e) {
    WriteLog(LogLevel::kWarning, "malformed line from the agent ignored: %s: '%s'", e.what(),
             text.c_str());
    return;
  }
  if (!outstanding_) {
    WriteLog(LogLevel::kWarning, "unexpected %s (sequence %u) ignored: no request outstanding",
             MessageTypeName(header.message_type), header.sequence_number);
    return;
  }
  if (header.message_type == MessageType::kNack) {
    // The agent's Nack for a damaged line carries the sequence number of
    // its last good line, not of the damaged one: any Nack is for the line
    // just sent.
    gateway_protocol::NackPayload nack;
    try {
      ReadData(text, pos, nack);
    } catch (const gateway_protocol::Error&) {
      // A Nack with an unreadable payload still counts as a Nack; the reason only selects the log
      // text.
      nack.reason = 0;
    }
    // Resends at once instead of waiting for the deadline, but uses up the same max_resends
    // allowance as a time-out.
    Resend(now, nack.reason == gateway_protocol::kNackReasonCrcError ? "Nack (CRC error)" : "Nack");
    return;
  }
  const MessageType expected = ExpectedReplyType(outstanding_->request.type);
  // After a resend the agent may answer both copies. The second answer is ignored here if the next
  // request is already out, or above if none is. Ignored lines leave the deadline as it is.
  if (header.sequence_number != outstanding_->sequence_number) {
    WriteLog(LogLevel::kWarning, "%s with sequence %u ignored: waiting for sequence %u",
             MessageTypeName(header.message_type), header.sequence_number,
             outstanding_->sequence_number);
    return;
  }
  if (header.message_type != expected) {
    WriteLog(LogLevel::kWarning, "%s ignored: %s expected for %s (sequence %u)",
             MessageTypeName(header.message_type), MessageTypeName(expected),
             MessageTypeName(outstanding_->request.type), header.sequence_number);
    return;
  }
  Complete(header, text, pos);
}

void Conversation::Complete(const MessageHeader& header, const std::string& text,
                            unsigned int payload_position) {
  Outstanding answered = std::move(*outstanding_);
  outstanding_.reset();
  if (observer_) observer_(header);
  if (answered.request.done) {
    // The reply lives only for the duration of the callback, which must copy whatever it wants to
    // keep.
    Reply reply{header, text, payload_position};
    answered.request.done(RequestOutcome::kAnswered, &reply);
  }
}

void Conversation::OnTime(int64_t now) {
  if (outstanding_ && now >= outstanding_->deadline) Resend(now, "no reply");
}

bool Conversation::Deadline(int64_t& deadline) const {
  if (!outstanding_) return false;
  deadline = outstanding_->deadline;
  return true;
}

void Conversation::Reset() {
  std::deque<OutgoingRequest> dropped;
  // Emptying queue_ before the completions run keeps a request that one of them enqueues out of
  // this round of drops. The sequence numbers carry on across a reset.
  dropped.swap(queue_);
  if (outstanding_) {
    dropped.push_front(std::move(outstanding_->request));
    outstanding_.reset();
  }
  for (OutgoingRequest& request : dropped) {
    if (request.done) request.done(RequestOutcome::kDropped, nullptr);
  }
}

}  // namespace tessaro_sensor_agent::parent_device_sim
