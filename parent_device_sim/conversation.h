// Conversation: the parent device's side of the request/reply exchange. It
// sends one request at a time with its own sequence number, waits for the
// agent's reply with that number, and resends the same line (same sequence
// number) after a Nack or when the reply is overdue; after the last resend
// it gives the request up. The agent answers nothing for a damaged,
// malformed or unknown line, so the time-out is the normal way to recover.
// Every reply header goes to the header observer first (the agent announces
// pending configurations and its shutdown there), then to the request's own
// completion. Time is the event loop's millisecond clock, passed in.
// Event loop thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "device_gateway/gateway_protocol/io_port.h"
#include "device_gateway/gateway_protocol/message_header.h"

namespace tessaro_sensor_agent::parent_device_sim {

enum class RequestOutcome {
  kAnswered,  // the expected reply arrived
  kGivenUp,   // no reply after the last resend
  kDropped,   // the conversation was reset (the agent went away)
};

// A reply of the agent: its header and the whole message text; the payload
// starts at payload_position.
struct Reply {
  gateway_protocol::MessageHeader header;
  std::string text;
  unsigned int payload_position = 0;
};

struct OutgoingRequest {
  gateway_protocol::MessageType type = gateway_protocol::MessageType::kInterrupt;
  std::string payload;  // the encoded payload text
  // Called once with the outcome; the reply is null unless answered.
  std::function<void(RequestOutcome, const Reply*)> done;
};

struct ConversationSettings {
  int64_t reply_timeout_ms = 2000;
  int max_resends = 3;
};

class Conversation {
 public:
  // Requests that may wait behind the outstanding one. A parent device has
  // finite buffers: when the agent cannot keep up (or does not answer),
  // what comes beyond is dropped instead of piling up without bound.
  static constexpr std::size_t kMostWaiting = 2000;

  using HeaderObserver = std::function<void(const gateway_protocol::MessageHeader&)>;

  Conversation(gateway_protocol::IOPort& port, const ConversationSettings& settings)
      : port_(port), settings_(settings) {}

  void set_header_observer(HeaderObserver observer) { observer_ = std::move(observer); }

  // Queues a request behind the waiting ones; when kMostWaiting requests
  // wait already, drops it instead (its completion runs with kDropped).
  void Enqueue(OutgoingRequest request);
  // Queues a request before every waiting one (it still waits for the
  // outstanding request). Never dropped: these are the few replies to the
  // agent's own announcements.
  void EnqueueUrgent(OutgoingRequest request);

  // Sends the next waiting request when no request is outstanding.
  void Pump(int64_t now);
  // Takes one received message text (its CRC already checked): the reply to
  // the outstanding request, a Nack for it, or something to log and ignore.
  void OnLine(const std::string& text, int64_t now);
  // Resends, or gives up, when the outstanding request's reply is overdue.
  void OnTime(int64_t now);
  // When the outstanding request's reply is due; false when none is.
  bool Deadline(int64_t& deadline) const;

  // Drops the outstanding and the waiting requests; their completions run
  // with kDropped.
  void Reset();

  bool awaiting_reply() const { return outstanding_.has_value(); }
  std::size_t waiting() const { return queue_.size(); }
  bool idle() const { return !outstanding_ && queue_.empty(); }
  unsigned long resends() const { return resends_; }
  unsigned long overflows() const { return overflows_; }

 private:
  struct Outstanding {
    OutgoingRequest request;
    std::string text;  // header and payload, as sent
    unsigned char sequence_number = 0;
    int resends = 0;
    int64_t deadline = 0;
  };

  unsigned char NextSequenceNumber(gateway_protocol::MessageType type);
  void Send(int64_t now);
  void Resend(int64_t now, const char* why);
  void Complete(const gateway_protocol::MessageHeader& header, const std::string& text,
                unsigned int payload_position);

  gateway_protocol::IOPort& port_;
  ConversationSettings settings_;
  HeaderObserver observer_;
  std::deque<OutgoingRequest> queue_;
  std::optional<Outstanding> outstanding_;
  unsigned char next_sequence_number_ = 1;
  // The agent takes a SensorData with the sequence number of the previous
  // SensorData for a repetition and drops it; a new one never gets it.
  std::optional<unsigned char> last_sensor_data_sequence_;
  unsigned long resends_ = 0;
  unsigned long overflows_ = 0;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
