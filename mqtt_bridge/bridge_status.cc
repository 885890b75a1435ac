/*
 * Formats a snapshot of the spool's figures, with the count of published messages, as one JSON
 * object or as Prometheus text, and replaces a file with such a text in one step. The functions
 * keep no state between calls; the caller supplies the figures and decides where the text goes.
 */
#include "mqtt_bridge/bridge_status.h"

#include <cstdio>
#include <fstream>

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

// Appends one metric of three lines: HELP, TYPE and the sample. A backlog of 12 ends in the line
// "tessaro_mqtt_backlog_messages 12". The help text is not escaped, so it must hold no line break
// or backslash.
void AddMetric(std::string& text, const char* name, const char* type, const char* help,
               unsigned long long value) {
  text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
          name + " " + std::to_string(value) + "\n";
}

}  // namespace

// Put together by hand without escaping, which suffices because the values are numbers and one
// boolean.
std::string BridgeStatusJson(const SpoolFigures& figures, std::uint64_t published) {
  return "{\"backlog\":" + std::to_string(figures.depth) +
         ",\"on_disk\":" + std::to_string(figures.on_disk) +
         ",\"oldest_age_seconds\":" + std::to_string(figures.oldest_age_seconds) +
         ",\"dropped\":" + std::to_string(figures.dropped) +
         ",\"published\":" + std::to_string(published) +
         ",\"durable\":" + (figures.durable ? "true" : "false") + "}";
}

std::string BridgePrometheusText(const SpoolFigures& figures, std::uint64_t published,
                                 bool connected) {
  std::string text;
  AddMetric(text, "tessaro_mqtt_backlog_messages", "gauge",
            "Messages not yet acknowledged by the broker.", figures.depth);
  AddMetric(text, "tessaro_mqtt_spool_messages", "gauge", "Messages in the spool's file.",
            figures.on_disk);
  AddMetric(text, "tessaro_mqtt_backlog_oldest_age_seconds", "gauge",
            "Age of the oldest message not yet acknowledged.",
            static_cast<unsigned long long>(figures.oldest_age_seconds));
  AddMetric(text, "tessaro_mqtt_dropped_messages_total", "counter",
            "Messages dropped to the spool's size limit or a full memory buffer.", figures.dropped);
  AddMetric(text, "tessaro_mqtt_published_messages_total", "counter",
            "Messages the broker acknowledged since the start.", published);
  // Prometheus samples are numbers, so the two yes-or-no states are written as gauges of 1 or 0.
  AddMetric(text, "tessaro_mqtt_spool_durable", "gauge",
            "1 while new messages go to the spool's file, 0 while they are kept in memory.",
            figures.durable ? 1 : 0);
  AddMetric(text, "tessaro_mqtt_connected", "gauge", "1 while the broker accepted the connection.",
            connected ? 1 : 0);
  return text;
}

bool ReplaceFile(const std::string& path, const std::string& text) {
  // Beside the target, so that the rename stays within one directory and replaces the old file
  // atomically.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << text;
    // A failed open or write leaves the stream in a failed state, which shows here; the old file
    // then stays untouched. The enclosing block closes the stream before the rename.
    if (!file.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
