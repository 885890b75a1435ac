/*
 * Plays the parent device's side of a connection as a chain of requests, each step started by the
 * completion callback of the one before. Negotiation leads to the initialisation sequence, which
 * queues the configuration fetches and starts the network; periodic requests then run on scheduler
 * timers. Flags in the agent's message headers trigger further fetches or a shutdown. A fetched
 * configuration passes through acceptance, a radio delay and the child's result, and waits in
 * between if the child is offline. Reset cuts all of this short, so work that must survive it has
 * to be set up afterwards.
 */
#include "parent_device_sim/parent_session.h"

#include <algorithm>
#include <memory>

#include "device_gateway/gateway_protocol/agent_payloads.h"
#include "device_gateway/gateway_protocol/child_device_payloads.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/parent_device_payloads.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

using gateway_protocol::MessageHeader;
using gateway_protocol::MessageType;

constexpr unsigned char kProtocolVersion = 2;
constexpr double kParentLogRate = 1.0;  // records per simulated hour
constexpr double kSecondsPerHour = 3600.0;

// WriteData is chosen by the payload's type, so one helper serves all the messages.
template <typename Payload>
std::string Encode(const Payload& payload) {
  std::string text;
  WriteData(text, payload);
  return text;
}

}  // namespace

ParentSession::ParentSession(const SimulatorOptions& options, Conversation& conversation,
                             Scheduler& scheduler, const SimClock& clock, NetworkTraffic& network)
    : options_(options),
      conversation_(conversation),
      scheduler_(scheduler),
      clock_(clock),
      network_(network),
      random_(RandomSource(options.seed).Derive(200)) {
  // Both observers are registered once, here, and not again in Reset; resetting the conversation
  // or stopping the network must therefore leave them in place.
  conversation_.set_header_observer([this](const MessageHeader& header) { OnHeader(header); });
  network_.set_rejoin_observer([this](unsigned char child_number) {
    const auto found = deferred_results_.find(child_number);
    if (found == deferred_results_.end()) return;
    // The entry is taken out before reporting, because ReportChildResult may store a new one for
    // the same child if it is offline again; erasing later would lose that one.
    PendingResult pending = std::move(found->second);
    deferred_results_.erase(found);
    ReportChildResult(child_number, std::move(pending));
  });
}

// The scheduler is cleared after the conversation, so a timer set by a callback during the
// conversation's reset would not survive. The state is left alone: each caller sets the one that
// follows.
void ParentSession::Reset() {
  conversation_.Reset();
  scheduler_.Clear();
  network_.Stop();
  fetching_.clear();
  deferred_results_.clear();
  shutdown_queued_ = false;
}

// Serves a newly opened line, a simulated restart and the return after a shutdown alike, so the
// connection counter includes all three.
void ParentSession::Begin() {
  Reset();
  ++connections_;
  WriteLog(LogLevel::kNotice, "agent on the line: negotiating");
  Negotiate();
}

// After a shutdown the state is not idle, so the agent's departure also cancels the pending
// reconnect timer. The next opening of the line then calls Begin itself.
void ParentSession::End() {
  if (state_ == State::kIdle) return;
  WriteLog(LogLevel::kNotice, "agent left the line");
  Reset();
  state_ = State::kIdle;
}

void ParentSession::Restart() {
  WriteLog(LogLevel::kNotice, "fault: the parent device restarts and introduces itself again");
  Begin();
}

void ParentSession::Negotiate() {
  state_ = State::kNegotiating;
  gateway_protocol::ParentDeviceInfoPayload info;
  info.protocol_version = kProtocolVersion;
  info.firmware_version_major = options_.firmware_major;
  info.firmware_version_minor = options_.firmware_minor;
  info.pan_id = options_.pan_id;
  info.channel_group_number = options_.channel_group;
  info.serial_number = options_.serial_number;
  OutgoingRequest request;
  request.type = MessageType::kParentDeviceInfo;
  request.payload = Encode(info);
  // An answer moves on, giving up leads to another try, and a dropped request ends the chain
  // without a retry.
  request.done = [this](RequestOutcome outcome, const Reply*) {
    if (outcome == RequestOutcome::kAnswered) {
      Initialize();
    } else if (outcome == RequestOutcome::kGivenUp) {
      WriteLog(LogLevel::kWarning, "negotiation unanswered; trying again");
      // The retry sits on the scheduler, so a Reset in the meantime removes it and two
      // negotiations cannot overlap that way.
      scheduler_.At(clock_.Now() + kRenegotiateAfterMs, [this] { Negotiate(); });
    }
  };
  conversation_.Enqueue(std::move(request));
}

void ParentSession::Initialize() {
  state_ = State::kInitializing;
  Enqueue(MessageType::kTimeInfoRequest);
  OutgoingRequest list_request;
  list_request.type = MessageType::kChildNumberListRequest;
  // A missing or unreadable list does not stop the start-up: the network starts in either case.
  // The fetches are queued before StartRunning, ahead of whatever the network queues as it starts.
  list_request.done = [this](RequestOutcome outcome, const Reply* reply) {
    if (outcome == RequestOutcome::kDropped) return;
    gateway_protocol::ChildNumberListReplyPayload list;
    if (reply != nullptr) {
      unsigned int pos = reply->payload_position;
      try {
        ReadData(reply->text, pos, list);
      } catch (const gateway_protocol::Error& e) {
        WriteLog(LogLevel::kWarning, "child number list not understood: %s", e.what());
        // A failed read may have filled the mask in part; zero makes sure that no child is fetched
        // from it.
        list.child_numbers = 0;
      }
    }
    // Bit n stands for child n + 1, so a mask of 0x5 fetches children 1 and 3, and the highest
    // possible child number is 64.
    for (unsigned int bit = 0; bit < 64; ++bit) {
      if ((list.child_numbers >> bit) & 1ULL) {
        QueueFetch(static_cast<unsigned char>(bit + 1), false);
      }
    }
    StartRunning(clock_.Now());
  };
  conversation_.Enqueue(std::move(list_request));
}

void ParentSession::StartRunning(int64_t now) {
  state_ = State::kRunning;
  WriteLog(LogLevel::kNotice, "initialisation sequence done; the network starts");
  network_.Start(now);
  ScheduleTimeRequest(now + TimeRequestInterval());
  if (options_.poll_interval > 0.0) {
    // Polling counts in loop time, unlike the time requests, which pass through LoopSpan: 2.5
    // seconds is 2500 ms at any speed-up.
    SchedulePoll(now + static_cast<int64_t>(options_.poll_interval * 1000.0));
  }
  ScheduleParentLog(now);
}

// The cap is in loop time and applies after the conversion, so a slowly running simulation still
// asks for the time at least that often.
int64_t ParentSession::TimeRequestInterval() const {
  return std::min(clock_.LoopSpan(options_.time_interval), kLongestTimeRequestIntervalMs);
}

void ParentSession::ScheduleTimeRequest(int64_t due) {
  scheduler_.At(due, [this, due] {
    // The next time is counted from the planned one, so delays do not add up: with an interval of
    // 5000, a timer due at 10000 that runs at 10040 is followed by one at 15000.
    ScheduleTimeRequest(due + TimeRequestInterval());
    Enqueue(MessageType::kTimeInfoRequest);
  });
}

void ParentSession::SchedulePoll(int64_t due) {
  scheduler_.At(due, [this, due] {
    SchedulePoll(due + static_cast<int64_t>(options_.poll_interval * 1000.0));
    Enqueue(MessageType::kInterrupt);
  });
}

void ParentSession::ScheduleParentLog(int64_t after) {
  // The gaps are random with a mean of 3600 / 1.0 = 3600 simulated seconds. Each draw advances the
  // session's seeded random source, so adding or reordering draws changes the later records of a
  // given seed.
  const int64_t due =
      after + clock_.LoopSpan(random_.Exponential(kSecondsPerHour / kParentLogRate));
  scheduler_.At(due, [this, due] {
    ScheduleParentLog(due);
    gateway_protocol::ParentDeviceLoggingRequestPayload record;
    record.unix_time = clock_.UnixSeconds();
    record.log_level = static_cast<unsigned char>(random_.Chance(0.7) ? 6 : 5);
    record.main_code = static_cast<unsigned char>(random_.Range(1, 3));
    record.subcode1 = static_cast<unsigned char>(random_.Range(0, 9));
    record.subcode2 = static_cast<unsigned char>(random_.Range(0, 9));
    Enqueue(MessageType::kParentDeviceLoggingRequest, Encode(record));
  });
}

void ParentSession::OnHeader(const MessageHeader& header) {
  // Once the shutdown is answered, the flags in further headers are ignored until the next Begin.
  if (state_ == State::kShutDown) return;
  if (header.request == gateway_protocol::kUnsentChildDeviceConfig && header.child_number != 0) {
    // The agent may repeat the flag in many headers; the fetching_ map keeps a second fetch for
    // the same child from being queued while one is under way.
    OnAnnouncement(header.child_number);
  } else if (header.request == gateway_protocol::kUnsentShutdown && !shutdown_queued_) {
    WriteLog(LogLevel::kNotice, "agent announces its shutdown");
    QueueShutdown();
  }
}

void ParentSession::OnAnnouncement(unsigned char child_number) {
  const auto found = fetching_.find(child_number);
  if (found == fetching_.end()) {
    WriteLog(LogLevel::kNotice, "agent announces a configuration for child %u", child_number);
    QueueFetch(child_number, true);
  } else if (!*found->second) {
    // The fetch of the initialisation sequence brings the announced
    // configuration: it is reported like any announced one.
    WriteLog(LogLevel::kNotice, "agent announces a configuration for child %u (fetch under way)",
             child_number);
    *found->second = true;
  }
}

void ParentSession::QueueShutdown() {
  shutdown_queued_ = true;
  OutgoingRequest request;
  request.type = MessageType::kShutdown;
  request.done = [this](RequestOutcome outcome, const Reply*) {
    // Clearing the flag lets the next header that announces the shutdown queue the request again.
    if (outcome == RequestOutcome::kGivenUp) shutdown_queued_ = false;
    if (outcome != RequestOutcome::kAnswered) return;
    WriteLog(LogLevel::kNotice, "Shutdown answered; waiting for the agent to go");
    // The reset has to come before the timer, since it clears the scheduler and would remove the
    // reconnection too. If the agent stays on the line, that timer starts a new session.
    Reset();
    state_ = State::kShutDown;
    scheduler_.At(clock_.Now() + kReconnectAfterShutdownMs, [this] { Begin(); });
  };
  conversation_.EnqueueUrgent(std::move(request));
}

void ParentSession::QueueFetch(unsigned char child_number, bool announced) {
  // The map and the callback share this flag, so an announcement that arrives while the fetch is
  // under way still changes how its reply is treated.
  auto marked = std::make_shared<bool>(announced);
  fetching_[child_number] = marked;
  gateway_protocol::ChildDeviceConfigRequestPayload payload;
  payload.child_number = child_number;
  OutgoingRequest request;
  request.type = MessageType::kChildDeviceConfigRequest;
  request.payload = Encode(payload);
  request.done = [this, child_number, marked](RequestOutcome outcome, const Reply* reply) {
    if (outcome == RequestOutcome::kDropped) return;
    // Removed before the reply is handled, so that a later announcement for this child starts a
    // fresh fetch instead of marking a finished one.
    fetching_.erase(child_number);
    if (reply != nullptr) OnConfiguration(child_number, *marked, *reply);
  };
  if (announced) {
    conversation_.EnqueueUrgent(std::move(request));
  } else {
    conversation_.Enqueue(std::move(request));
  }
}

void ParentSession::OnConfiguration(unsigned char child_number, bool announced,
                                    const Reply& reply) {
  gateway_protocol::ChildDeviceConfigReplyPayload configuration;
  unsigned int pos = reply.payload_position;
  try {
    ReadData(reply.text, pos, configuration);
  } catch (const gateway_protocol::Error& e) {
    WriteLog(LogLevel::kWarning, "configuration of child %u not understood: %s", child_number,
             e.what());
    return;
  }
  // A configuration fetched at start-up without an announcement is one the child already runs, so
  // no acceptance and no result are sent for it.
  if (!announced) {
    network_.Adopt(child_number, configuration.config_id, configuration.registers);
    return;
  }
  WriteLog(LogLevel::kNotice, "configuration 0x%08X for child %u fetched", configuration.config_id,
           child_number);
  // An unknown child does not end the exchange: the acceptance is still sent, and the result later
  // reports it as offline.
  if (SimulatedChild* child = network_.Find(child_number)) {
    child->next_config_id = configuration.config_id;
  }
  gateway_protocol::ParentDeviceAcceptedChildDeviceConfigPayload accepted;
  accepted.config_id = configuration.config_id;
  OutgoingRequest request;
  request.type = MessageType::kParentDeviceAcceptedChildDeviceConfig;
  request.payload = Encode(accepted);
  // Shared because the callback and the timer it sets both need the registers; copying either of
  // them then copies a pointer, not the list.
  auto pending = std::make_shared<PendingResult>(
      PendingResult{configuration.config_id, std::move(configuration.registers)});
  request.done = [this, child_number, pending](RequestOutcome outcome, const Reply*) {
    // Giving up counts like an answer here, so the child's result follows even if the acceptance
    // went unanswered. With a delay of 1.5 seconds it is due 1500 ms of loop time later.
    if (outcome == RequestOutcome::kDropped) return;
    // The child takes the configuration over the radio a little later.
    scheduler_.At(clock_.Now() + static_cast<int64_t>(options_.config_delay * 1000.0),
                  [this, child_number, pending] { ReportChildResult(child_number, *pending); });
  };
  conversation_.EnqueueUrgent(std::move(request));
}

void ParentSession::ReportChildResult(unsigned char child_number, PendingResult pending) {
  SimulatedChild* child = network_.Find(child_number);
  // A known child that is offline cannot report yet. Its result waits under the child number until
  // the rejoin observer picks it up, and a newer configuration replaces an older one still
  // waiting.
  if (child != nullptr && !child->online()) {
    WriteLog(LogLevel::kNotice, "child %u is offline: configuration 0x%08X waits for it",
             child_number, pending.config_id);
    deferred_results_[child_number] = std::move(pending);
    return;
  }
  gateway_protocol::ChildDeviceAcceptedConfigPayload result;
  result.config_id = pending.config_id;
  result.result = child != nullptr ? options_.config_result : kResultOffline;
  WriteLog(LogLevel::kNotice, "child %u reports result %u for configuration 0x%08X", child_number,
           result.result, pending.config_id);
  Enqueue(MessageType::kChildDeviceAcceptedConfig, Encode(result));
  if (child == nullptr) return;
  // Zero means that the child took the configuration and measures by it from now on. With any
  // other configured result it keeps what it runs, and the pending id is cleared.
  if (result.result == 0) {
    network_.Apply(child_number, pending.config_id, pending.registers, clock_.Now());
  } else {
    child->next_config_id = 0;
  }
}

// For messages whose outcome does not matter to the session: without a callback, a lost one
// changes no state here.
void ParentSession::Enqueue(MessageType type, std::string payload) {
  OutgoingRequest request;
  request.type = type;
  request.payload = std::move(payload);
  conversation_.Enqueue(std::move(request));
}

}  // namespace tessaro_sensor_agent::parent_device_sim
