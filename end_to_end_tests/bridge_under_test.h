// tessaro-mqtt-bridge as the MQTT tests run it: a process on a service
// directory and a test broker, logging to a file, stopped by its pid; and
// what a subscriber received from it, as readings. One test thread.
#pragma once

#include <string>
#include <vector>

#include "device_gateway/platform/no_copy.h"
#include "end_to_end_tests/mosquitto_broker.h"
#include "end_to_end_tests/program_process.h"
#include "end_to_end_tests/readings.h"

namespace tessaro_sensor_agent::end_to_end {

class BridgeUnderTest : private NoCopy {
 public:
  static constexpr char kSinkName[] = "mqtt-bridge";
  static constexpr char kTopicPrefix[] = "e2e";

  // Files (log, output) in `directory`.
  explicit BridgeUnderTest(std::string directory) : directory_(std::move(directory)) {}

  // Starts the bridge for `service_directory` and `broker` with
  // `extra_arguments` and waits until its sink socket is there; empty when
  // it is, else why not.
  std::string Start(const std::string& service_directory, const MosquittoBroker& broker,
                    const std::vector<std::string>& extra_arguments);
  // The same for a broker at `host`:`port` (one that is no MosquittoBroker).
  std::string Start(const std::string& service_directory, const std::string& host, int port,
                    const std::vector<std::string>& extra_arguments);

  // Before Start: the bridge runs in a mount namespace of its own where
  // `hosts_file` stands for /etc/hosts, so that a test chooses what a name
  // such as "localhost" resolves to, and in which order (needs root).
  void UseHostsFile(const std::string& hosts_file) { hosts_file_ = hosts_file; }

  ProgramProcess& process() { return process_; }
  std::string Log() const { return ReadWholeFile(directory_ + "/bridge.log"); }
  std::string StandardError() const { return ReadWholeFile(directory_ + "/bridge.err"); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
  // How often `text` is in the log.
  int LogCount(const std::string& text) const;

 private:
  const std::string directory_;
  std::string hosts_file_;
  ProgramProcess process_;
};

// The readings and events that `messages` carry on "<topic root><child
// serial>/reading" and ".../event", in the order received. A reading
// published again right after itself is the broker's or the bridge's repeat
// (QoS 1 is at least once: a message whose acknowledgement was lost with a
// connection is sent again) and is taken once; a child's readings never
// repeat, since each carries the time of its own. Two equal events are no
// repetition: a child can send the same alert twice in one second. A
// message on
// another topic of the root, or whose payload does not parse or names
// another child than its topic, is reported in `problem`.
std::vector<Reading> PublishedReadings(const std::vector<ReceivedMessage>& messages,
                                       const std::string& topic_root, std::string* problem);

}  // namespace tessaro_sensor_agent::end_to_end
