/*
 * Carries messages from the threads that submit them to the broker, on one thread of its own.
 * Submit puts a message into the buffer and wakes that thread through an eventfd. The thread first
 * waits for the platform serial number, which the topics need, then connects, serves the
 * connection and pauses before the next attempt. A message moves from the buffer to the in-flight
 * list and leaves it when acknowledged; what is left when a connection ends goes back to the
 * buffer. The client's events are recorded in members that the serving loop examines after each
 * poll.
 */
#include "mqtt_bridge/broker_link.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "device_gateway/platform/log.h"
#include "mqtt_bridge/broker_addresses.h"
#include "mqtt_bridge/topics.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

using Clock = std::chrono::steady_clock;

// Longest wait in the connection's poll: keepalive pings are sent from it.
constexpr std::chrono::milliseconds kPollInterval{1000};
// How long a clean stop waits for the broker to take "offline".
constexpr std::chrono::milliseconds kOfflineWait{1000};
constexpr char kLocation[] = "void tessaro_sensor_agent::mqtt_bridge::BrokerLink::Run()";

// The stop deadline is shared between threads as a plain integer; FinishStop turns it back into a
// time of the same clock.
std::int64_t ToNanoseconds(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// A deadline already past gives 0, because a negative timeout would make poll wait without end.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

BrokerLink::BrokerLink(BrokerSettings settings, std::string topic_prefix, SpoolSettings spool,
                       SerialLookup serial_lookup, std::string metrics_path)
    : settings_(std::move(settings)),
      topic_prefix_(std::move(topic_prefix)),
      buffer_(std::move(spool)),
      serial_lookup_(std::move(serial_lookup)),
      metrics_path_(std::move(metrics_path)) {
  // The counter keeps a wake-up written before anyone polls. DrainWake relies on the descriptor
  // being non-blocking.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd(2)");
}

BrokerLink::~BrokerLink() {
  // The thread must have ended before the descriptor it polls is closed.
  Stop(std::chrono::milliseconds(0));
  close(wake_fd_);
}

void BrokerLink::Start() {
  thread_ = std::thread([this] { Run(); });
}

void BrokerLink::Submit(OutgoingMessage message) {
  // A full buffer hands back the message that was given up, so the loss is logged with that
  // message's identity.
  const std::optional<OutgoingMessage> dropped = buffer_.Push(std::move(message));
  if (dropped) LogDropped(*dropped, "the buffer is full");
  const std::uint64_t one = 1;
  // EAGAIN means that the counter is at its limit: a wake-up is already pending and nothing is
  // lost.
  if (write(wake_fd_, &one, sizeof one) < 0 && errno != EAGAIN) {
    WriteLog(LogLevel::kErr, "write(2) to eventfd failed: errno=%d", errno);
  }
}

void BrokerLink::Stop(std::chrono::milliseconds grace) {
  // Covers a link never started and a second Stop, since the join below leaves the thread no
  // longer joinable.
  if (!thread_.joinable()) return;
  // Set before the flag: once the link thread sees stopping_, FinishStop reads this deadline.
  stop_deadline_ns_ = ToNanoseconds(Clock::now() + grace);
  stopping_ = true;
  const std::uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0 && errno != EAGAIN) {
    WriteLog(LogLevel::kErr, "write(2) to eventfd failed: errno=%d", errno);
  }
  thread_.join();
}

void BrokerLink::LogDropped(const OutgoingMessage& message, const char* why) {
  WriteLog(LogLevel::kWarning, "MQTT MESSAGE LOST (%s): '%s':'%d':'%lld'; %llu lost so far", why,
           message.serial_number.c_str(), message.child_number,
           static_cast<long long>(message.timestamp),
           static_cast<unsigned long long>(buffer_.dropped()));
}

std::string BrokerLink::endpoint() const {
  return "'" + settings_.host + ":" + std::to_string(settings_.port) + "'";
}

// The thread's body. An exception leaving it would end the process, so it is caught and logged,
// and the closing figures are still written.
void BrokerLink::Run() {
  WriteLog(LogLevel::kDebug, "broker link: Start");
  try {
    if (ResolveTopics()) RunConnections();
  } catch (const std::exception& e) {
    WriteLog(LogLevel::kCrit, e, kLocation);
  }
  const std::size_t left = buffer_.size();
  if (left > 0) {
    const SpoolFigures figures = buffer_.figures();
    // The spool is mentioned when it holds everything left: 12 left with 12 on disk, but not 12
    // left with 10 on disk.
    WriteLog(LogLevel::kWarning, "%zu MQTT messages not published at exit%s", left,
             figures.on_disk == left ? "; the spool keeps them for the next start" : "");
  }
  WriteLog(LogLevel::kNotice, "MQTT messages published: %llu, lost to a full buffer: %llu",
           static_cast<unsigned long long>(published_.load()),
           static_cast<unsigned long long>(buffer_.dropped()));
}

void BrokerLink::RunConnections() {
  while (!stopping_) {
    std::string ending;
    try {
      ending = RunConnection();
    } catch (const std::system_error&) {
      throw;  // the link's own machinery failed
    } catch (const std::exception& e) {
      WriteLog(LogLevel::kErr, e, kLocation);
      ending = "the connection to the broker " + endpoint() + " failed";
    }
    if (stopping_) return;
    const std::chrono::seconds pause = backoff_.Next();
    // The loss of a connection that had been accepted is a warning; one that was never accepted is
    // an error.
    WriteLog(accepted_ ? LogLevel::kWarning : LogLevel::kErr, "%s; next attempt in %lld s",
             ending.c_str(), static_cast<long long>(pause.count()));
    Pause(pause);
  }
}

// Returns false when a stop comes before the serial number is known. No connection is made until
// then, while Submit can already fill the buffer.
bool BrokerLink::ResolveTopics() {
  bool announced = false;
  while (!stopping_) {
    const std::optional<std::string> serial = serial_lookup_();
    if (serial) {
      topic_root_ = TopicRoot(topic_prefix_, *serial);
      status_topic_ = GatewayStatusTopic(topic_prefix_, *serial);
      // Before the first client is built from these settings.
      if (settings_.client_id.empty()) settings_.client_id = DefaultClientId(*serial);
      for (LinkExtension* extension : extensions_) extension->OnPlatformSerial(*serial);
      WriteLog(LogLevel::kNotice, "publishing to '%s#' on the broker %s", topic_root_.c_str(),
               endpoint().c_str());
      return true;
    }
    if (!announced) {
      WriteLog(LogLevel::kNotice, "waiting for the platform serial number");
      announced = true;
    }
    Pause(kSerialRetry);
  }
  return false;
}

std::string BrokerLink::RunConnection() {
  std::vector<BrokerAddress> addresses;
  try {
    addresses = ResolveBrokerHost(settings_.host, settings_.tls());
  } catch (const std::runtime_error& e) {
    return "cannot connect to the broker " + endpoint() + ": " + e.what();
  }
  // Every address in turn: a broker may listen on one of a name's
  // addresses only. The last failure is the caller's to log.
  std::string ending;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    ending = RunConnection(addresses[i], addresses.size() > 1);
    // Another address is tried just when this one gave no answer. A refusal shows that a broker
    // was reached, and a connection accepted and then lost goes back to the caller for its pause.
    // The last address also stops here, so its failure is not logged twice.
    if (accepted_ || answer_ > 0 || stopping_ || i + 1 == addresses.size()) break;
    WriteLog(LogLevel::kWarning, "%s; trying the next address", ending.c_str());
  }
  return ending;
}

std::string BrokerLink::RunConnection(const BrokerAddress& address, bool name_address) {
  // What the previous attempt left must be gone before the new client can report events; -1 stands
  // for no answer and for no "offline" sent.
  answer_ = -1;
  accepted_ = false;
  offline_message_id_ = -1;
  offline_acknowledged_ = false;
  connected_endpoint_ = endpoint();
  if (name_address) connected_endpoint_ += " (" + address.shown + ")";
  MqttEvents& events = *this;
  client_ = std::make_unique<MqttClient>(settings_, status_topic_, events);
  std::string ending;
  if (client_->Connect(address.connect_host, address.bind_address)) {
    ending = Serve();
  } else {
    ending = "cannot connect to the broker " + connected_endpoint_ + ": " + client_->error();
  }
  if (accepted_) lost_at_ = Clock::now();
  // Message ids belong to this client, so the in-flight list is emptied before another one takes
  // its place.
  PutBackUnacknowledged();
  client_.reset();
  return ending;
}

// Returns the reason for the end, or an empty text after a stop. Extensions' changes are published
// ahead of the buffered messages in each round.
std::string BrokerLink::Serve() {
  for (;;) {
    if (accepted_) {
      for (LinkExtension* extension : extensions_) PublishExtension(extension->TakeChanges());
    }
    if (accepted_) PublishBuffered();
    ReportStatus();
    // Without an accepted connection there is nothing to say goodbye to, so a stop ends at once;
    // otherwise FinishStop decides over several rounds.
    if (stopping_ && (!accepted_ || FinishStop())) return "";
    const bool alive = PollOnce();
    // Examined before the loop's result, because a refusal may also close the connection and its
    // code tells more than the socket error.
    if (answer_ > 0) {
      return "the broker " + connected_endpoint_ +
             " refused the connection: " + DescribeRefusal(answer_);
    }
    if (!alive) {
      return (accepted_ ? "the connection to the broker " + connected_endpoint_ + " was lost: "
                        : "cannot connect to the broker " + connected_endpoint_ + ": ") +
             client_->error();
    }
    if (answer_ == 0 && !accepted_) OnAccepted();
  }
}

bool BrokerLink::PollOnce() {
  const int fd = client_->socket();
  if (fd < 0) return client_->LoopMisc();
  // Writability is asked for just while output is waiting; an idle socket is nearly always
  // writable and poll would return at once. The eventfd lets a Submit or Stop end the wait early.
  struct pollfd fds[2] = {
      {fd, static_cast<short>(POLLIN | (client_->WantsWrite() ? POLLOUT : 0)), 0},
      {wake_fd_, POLLIN, 0}};
  int timeout = static_cast<int>(kPollInterval.count());
  // No event marks the passing of the stop deadline, so FinishStop has to be asked again soon.
  if (stopping_) timeout = std::min(timeout, 50);
  // After a signal both revents are still 0, and the round goes on to the library's periodic work.
  if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "poll(2)");
  }
  if ((fds[1].revents & POLLIN) != 0) DrainWake();
  // Errors and hang-ups also go to the read, so that the library notices the end of the
  // connection.
  if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && !client_->LoopRead()) return false;
  // A connection refused while the TLS handshake was to start: the library
  // would wait on it for ever.
  if (!accepted_ && (fds[0].revents & (POLLERR | POLLHUP)) != 0 &&
      !client_->CheckSocket((fds[0].revents & POLLHUP) != 0)) {
    return false;
  }
  // The read may have closed the socket, so it is asked for again.
  if (client_->socket() >= 0 && client_->WantsWrite() && !client_->LoopWrite()) return false;
  return client_->LoopMisc();
}

void BrokerLink::OnAccepted() {
  accepted_ = true;
  if (ever_accepted_) {
    const auto away = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - lost_at_);
    WriteLog(LogLevel::kNotice, "reconnected to the broker %s after %lld s; %zu messages waiting",
             endpoint().c_str(), static_cast<long long>(away.count()), buffer_.size());
  } else {
    WriteLog(LogLevel::kNotice, "connected to the broker %s as '%s'", connected_endpoint_.c_str(),
             settings_.client_id.c_str());
  }
  ever_accepted_ = true;
  // Only an accepted connection resets the backoff; refused or failed attempts keep advancing it.
  backoff_.Reset();
  int message_id = 0;
  // Retained, so later subscribers see the state too. The id is not kept: its acknowledgement
  // matches no in-flight entry and changes nothing.
  if (!client_->Publish(status_topic_, "online", 1, true, &message_id)) {
    WriteLog(LogLevel::kWarning, "cannot publish 'online' on '%s': %s", status_topic_.c_str(),
             client_->error().c_str());
  }
  // Repeated for every accepted connection, since each has a new client. A failed subscription is
  // logged and not tried again on this connection.
  for (LinkExtension* extension : extensions_) {
    for (const std::string& topic : extension->Subscriptions()) {
      if (!client_->Subscribe(topic, 1)) {
        WriteLog(LogLevel::kWarning, "cannot subscribe to '%s': %s", topic.c_str(),
                 client_->error().c_str());
      }
    }
    PublishExtension(extension->OnConnected());
  }
}

// These publications bypass the buffer, and the link does not repeat them. A message refused by
// the library is skipped alone; after another failure the rest is given up.
void BrokerLink::PublishExtension(const std::vector<Publication>& publications) {
  for (const Publication& publication : publications) {
    int message_id = 0;
    if (!client_->Publish(publication.topic, publication.payload, 1, publication.retain,
                          &message_id)) {
      WriteLog(LogLevel::kWarning, "cannot publish on '%s': %s", publication.topic.c_str(),
               client_->error().c_str());
      if (!client_->message_refused()) return;
    }
  }
}

void BrokerLink::PublishBuffered() {
  while (in_flight_.size() < kMaxInFlight) {
    // QoS 0 has no acknowledgement to wait for: the socket's backlog bounds it.
    if (settings_.qos == 0 && client_->WantsWrite()) return;
    // From here the message is out of the buffer, and this function must account for it: in
    // flight, acknowledged, put back or logged as lost.
    std::optional<OutgoingMessage> message = buffer_.TakeFront();
    if (!message) return;
    int message_id = 0;
    if (!client_->Publish(topic_root_ + message->topic_suffix, message->payload, settings_.qos,
                          message->retain, &message_id)) {
      // Trying such a message again would fail the same way and hold up those behind it.
      if (client_->message_refused()) {
        WriteLog(LogLevel::kErr, "cannot publish on '%s%s': %s", topic_root_.c_str(),
                 message->topic_suffix.c_str(), client_->error().c_str());
        LogDropped(*message, "refused by the MQTT library");
        continue;
      }
      // The connection is going; the poll finds out why.
      std::vector<OutgoingMessage> back;
      back.push_back(std::move(*message));
      for (const OutgoingMessage& dropped : buffer_.Restore(std::move(back))) {
        LogDropped(dropped, "the buffer is full");
      }
      return;
    }
    // With QoS 0, handing the message to the library already counts as published.
    if (settings_.qos == 0) {
      ++published_;
      buffer_.Acknowledge(*message);
    } else {
      in_flight_.push_back({message_id, false, std::move(*message)});
    }
  }
}

// Called round after round until it returns true. It first lets the buffer empty, then sends
// "offline" and waits for its acknowledgement. With a grace of 5 s and a buffer empty after 2 s,
// "offline" goes out at about 2 s and the stop ends by about 3 s.
bool BrokerLink::FinishStop() {
  const Clock::time_point deadline{std::chrono::nanoseconds(stop_deadline_ns_.load())};
  if (offline_message_id_ < 0) {
    if (Clock::now() < deadline && (buffer_.size() > 0 || !in_flight_.empty())) return false;
    if (!client_->Publish(status_topic_, "offline", 1, true, &offline_message_id_)) {
      client_->Disconnect();
      return true;
    }
    // The same deadline now limits the wait for the acknowledgement, so this phase gets its full
    // second even when the grace is used up.
    stop_deadline_ns_ = ToNanoseconds(Clock::now() + kOfflineWait);
    return false;
  }
  if (!offline_acknowledged_ && Clock::now() < deadline) return false;
  client_->Disconnect();
  // Disconnect may leave bytes waiting; they are written while the socket takes them.
  while (client_->socket() >= 0 && client_->WantsWrite() && client_->LoopWrite()) {
  }
  WriteLog(LogLevel::kNotice, "disconnected from the broker %s", endpoint().c_str());
  return true;
}

// With A unacknowledged, B acknowledged and spooled, and C acknowledged with spool id 0, A and B
// go back in their order and C counts as published. B may therefore reach the broker twice.
void BrokerLink::PutBackUnacknowledged() {
  std::vector<OutgoingMessage> back;
  // A spooled message acknowledged after one that was not goes out again:
  // the spool deletes only up to the first gap.
  bool gap = false;
  for (InFlight& entry : in_flight_) {
    if (entry.acknowledged && !gap) {
      ++published_;
      buffer_.Acknowledge(entry.message);
    } else if (entry.acknowledged && entry.message.spool_id == 0) {
      ++published_;
    } else {
      gap = true;
      back.push_back(std::move(entry.message));
    }
  }
  in_flight_.clear();
  for (const OutgoingMessage& dropped : buffer_.Restore(std::move(back))) {
    LogDropped(dropped, "the buffer is full");
  }
}

// Waits in slices of at most a second, so that the status is still reported. A Submit wakes it
// without shortening the pause; a stop ends it.
void BrokerLink::Pause(std::chrono::milliseconds pause) {
  const Clock::time_point end = Clock::now() + pause;
  while (!stopping_ && Clock::now() < end) {
    struct pollfd wake = {wake_fd_, POLLIN, 0};
    if (poll(&wake, 1, std::min(MillisecondsUntil(end), 1000)) < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll(2)");
    }
    DrainWake();
    ReportStatus();
  }
}

void BrokerLink::DrainWake() {
  // One read takes the whole counter and sets it to 0; the next fails with EAGAIN and ends the
  // loop. Left undrained, the descriptor would make every later poll return at once.
  std::uint64_t count;
  while (read(wake_fd_, &count, sizeof count) > 0) {
  }
}

// Just records the code. Serve acts on it after the poll: 0 leads to OnAccepted, a positive code
// ends the connection as refused.
void BrokerLink::OnConnectionAnswer(int code) { answer_ = code; }

void BrokerLink::OnMessage(const std::string& topic, const std::string& payload) {
  // Nothing is passed on before OnAccepted has subscribed and told the extensions of the
  // connection.
  if (!accepted_) return;
  for (LinkExtension* extension : extensions_) {
    PublishExtension(extension->OnMessage(topic, payload));
  }
}

// Acknowledgements may come out of order, but the buffer is told in sending order. With 7, 8 and 9
// in flight, an answer for 8 just marks it; the answer for 7 then releases 7 and 8, and 9 stays.
void BrokerLink::OnPublished(int message_id) {
  if (message_id == offline_message_id_) {
    offline_acknowledged_ = true;
    return;
  }
  for (InFlight& entry : in_flight_) {
    if (entry.message_id == message_id) {
      entry.acknowledged = true;
      break;
    }
  }
  while (!in_flight_.empty() && in_flight_.front().acknowledged) {
    buffer_.Acknowledge(in_flight_.front().message);
    in_flight_.pop_front();
    ++published_;
  }
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
