// The bridge's side of the broker: takes the messages that Notify put into
// the buffer and publishes them in order on its own thread, keeping at most
// kMaxInFlight unacknowledged. A connection that goes puts its
// unacknowledged messages back at the front of the buffer, and the next
// connection (after 1 s, doubling to 60 s) publishes them first. It
// announces the gateway as "online" (retained) on every connection, leaves
// "offline" as the last will, and says "offline" itself at a clean stop.
//
// Submit from any thread (gRPC's); Start and Stop from the owner's thread;
// everything else runs on the link's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_gateway/platform/no_copy.h"
#include "mqtt_bridge/backoff.h"
#include "mqtt_bridge/broker_addresses.h"
#include "mqtt_bridge/link_extension.h"
#include "mqtt_bridge/mqtt_client.h"
#include "mqtt_bridge/spool.h"

namespace tessaro_sensor_agent::mqtt_bridge {

// The gateway's serial number, or nullopt while it cannot be had yet.
using SerialLookup = std::function<std::optional<std::string>()>;

class BrokerLink final : private NoCopy, private MqttEvents {
 public:
  // Publications handed to the library and not yet acknowledged, at most.
  static constexpr std::size_t kMaxInFlight = MqttClient::kSendMaximum;
  // Between two looks for the platform serial number.
  static constexpr std::chrono::seconds kSerialRetry{3};

  // Between two retained status messages (and metrics files), and between
  // two log lines of the backlog.
  static constexpr std::chrono::seconds kStatusInterval{10};
  static constexpr std::chrono::seconds kBacklogLogInterval{60};

  // `settings.client_id` empty: "tessaro-<platform serial number>".
  // `metrics_path` empty: no Prometheus text file.
  BrokerLink(BrokerSettings settings, std::string topic_prefix, SpoolSettings spool,
             SerialLookup serial_lookup, std::string metrics_path = "");
  ~BrokerLink() override;

  // Before Start: what else to publish beside the buffer, and to whom the
  // subscriptions' messages go (kept by the caller, who outlives the
  // link's thread).
  void AddExtension(LinkExtension* extension) { extensions_.push_back(extension); }
  void Start();
  // Buffers `message` and wakes the thread; never waits for the broker.
  void Submit(OutgoingMessage message);
  // Publishes what it can within `grace` while connected, says "offline",
  // disconnects and joins the thread. Messages left are logged as lost.
  void Stop(std::chrono::milliseconds grace);

  std::size_t buffered() const { return buffer_.size(); }
  // Spool::NewestReadings of the buffer.
  std::map<std::string, std::int64_t> NewestReadings() { return buffer_.NewestReadings(); }
  std::uint64_t dropped() const { return buffer_.dropped(); }
  // Messages the broker acknowledged (QoS 1, 2) or took (QoS 0).
  std::uint64_t published() const { return published_; }

 private:
  struct InFlight {
    int message_id;
    bool acknowledged;
    OutgoingMessage message;
  };

  void Run();
  bool ResolveTopics();
  // Connects again and again until the stop.
  void RunConnections();
  // One connection from its start to its end, to each of the host's
  // addresses in turn until one is made; how it ended, for the log (empty
  // after a stop).
  std::string RunConnection();
  // The same to one address (named in the log lines when the host has
  // several).
  std::string RunConnection(const BrokerAddress& address, bool name_address);
  // Drives the connection until it ends or the stop is done.
  std::string Serve();
  bool PollOnce();
  void OnAccepted();
  void PublishBuffered();
  // At a stop, once drained or out of time: "offline", disconnect; true
  // when the connection may end.
  bool FinishStop();
  void PutBackUnacknowledged();
  void LogDropped(const OutgoingMessage& message, const char* why);
  // When due: the retained status, the metrics file and the backlog's log line.
  void ReportStatus();
  // Waits `pause`, or less when stopping.
  void Pause(std::chrono::milliseconds pause);
  void DrainWake();
  std::string endpoint() const;

  // The extension's publications, at QoS 1 and not buffered: a connection
  // that goes loses them, and the next one publishes everything again.
  void PublishExtension(const std::vector<Publication>& publications);

  void OnConnectionAnswer(int code) override;
  void OnPublished(int message_id) override;
  void OnMessage(const std::string& topic, const std::string& payload) override;

  BrokerSettings settings_;
  const std::string topic_prefix_;
  Spool buffer_;
  SerialLookup serial_lookup_;
  const std::string metrics_path_;
  std::vector<LinkExtension*> extensions_;
  int wake_fd_ = -1;  // an eventfd: Submit and Stop write it
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> stop_deadline_ns_{0};  // steady clock, set before stopping_
  std::atomic<std::uint64_t> published_{0};
  std::thread thread_;

  // The link's thread only:
  std::string topic_root_;
  std::string status_topic_;
  std::unique_ptr<MqttClient> client_;
  std::string connected_endpoint_;  // endpoint(), with the address tried when there are several
  int answer_ = -1;                 // the broker's answer to this connection; -1 none yet
  bool accepted_ = false;
  bool ever_accepted_ = false;
  std::chrono::steady_clock::time_point lost_at_;
  std::deque<InFlight> in_flight_;
  int offline_message_id_ = -1;
  bool offline_acknowledged_ = false;
  Backoff backoff_;
  std::chrono::steady_clock::time_point next_status_;
  std::chrono::steady_clock::time_point next_backlog_log_;
  std::uint64_t dropped_at_last_log_ = 0;
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
