// BrokerLink::ReportStatus: what the link tells about its backlog, on the
// link's thread between two polls.
#include "device_gateway/platform/log.h"
#include "mqtt_bridge/bridge_status.h"
#include "mqtt_bridge/broker_link.h"

namespace tessaro_sensor_agent::mqtt_bridge {

// Tidies the buffer on every call, then runs on two nested timers. The backlog part is reached
// only on a pass where the status is due, so its log line comes with the first status pass at or
// after kBacklogLogInterval.
void BrokerLink::ReportStatus() {
  buffer_.Tidy();
  const auto now = std::chrono::steady_clock::now();
  if (now < next_status_) return;
  next_status_ = now + kStatusInterval;
  const SpoolFigures figures = buffer_.figures();
  // The topic cannot be formed before topic_root_ is known, and without an accepted connection
  // nobody would take the message. The metrics file below is written all the same and carries
  // accepted_.
  if (accepted_ && client_ && !topic_root_.empty()) {
    int message_id = 0;
    if (!client_->Publish(topic_root_ + "bridge", BridgeStatusJson(figures, published_), 1, true,
                          &message_id)) {
      WriteLog(LogLevel::kWarning, "cannot publish the bridge's status: %s",
               client_->error().c_str());
    }
  }
  if (!metrics_path_.empty() &&
      !ReplaceFile(metrics_path_, BridgePrometheusText(figures, published_, accepted_))) {
    WriteLog(LogLevel::kWarning, "cannot write the metrics file '%s'", metrics_path_.c_str());
  }
  if (now < next_backlog_log_) return;
  next_backlog_log_ = now + kBacklogLogInterval;
  // figures.dropped is a running total, so the difference to the last logging pass gives the new
  // ones: 120 then and 150 now logs 30 new, 150 in all. The mark moves on every such pass, also
  // when nothing is logged.
  const std::uint64_t new_drops = figures.dropped - dropped_at_last_log_;
  dropped_at_last_log_ = figures.dropped;
  if (new_drops > 0) {
    WriteLog(LogLevel::kWarning,
             "MQTT spool full: %llu oldest messages dropped in the last minute, %llu in all",
             static_cast<unsigned long long>(new_drops),
             static_cast<unsigned long long>(figures.dropped));
  }
  if (figures.depth > 0) {
    WriteLog(LogLevel::kNotice,
             "MQTT backlog: %llu messages (%llu in the spool), the oldest %lld s old; %s",
             static_cast<unsigned long long>(figures.depth),
             static_cast<unsigned long long>(figures.on_disk),
             static_cast<long long>(figures.oldest_age_seconds),
             figures.durable ? "new messages go to the spool" : "new messages are kept in memory");
  }
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
