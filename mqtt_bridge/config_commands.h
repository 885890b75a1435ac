// Configuration over MQTT (--accept-commands): the bridge subscribes to
// "<prefix>/<platform serial>/+/config/set" and ".../+/correction/set" and
// applies each command's JSON body (config_command_body.h) to the child
// named by the topic (its serial number), as `tessaro-sensorctl config set`
// and `correction set` do and with their code: the database service stores
// it, then the agent is told. The answers go to ".../config/result" (not
// retained), each naming its command:
//
//   {"command":"config","accepted":false,"reason":"..."}     nothing stored
//   {"command":"config","accepted":true,"child_number":3}   stored, the agent told
//   {"command":"config","child_number":3,"state":"waiting"}, then "completed",
//   "failed", "failed-invalid-parameter" or "offline", as the agent records them
//   {"command":"correction","accepted":true}                 stored, the agent told
//
// The acceptance states are followed for up to kFollowTime after the
// command. The link's thread queues the commands; a worker thread of their
// own applies them (gRPC calls with deadlines) and follows the states, so
// the link never waits for the services.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_gateway/platform/no_copy.h"
#include "mqtt_bridge/link_extension.h"
#include "mqtt_bridge/message_buffer.h"

namespace tessaro_sensor_agent::mqtt_bridge {

class ConfigCommands final : public LinkExtension, private NoCopy {
 public:
  static constexpr std::chrono::seconds kFollowTime{120};
  static constexpr std::chrono::milliseconds kPollInterval{500};
  // Commands waiting beyond this are refused at once ("too many commands").
  static constexpr std::size_t kMaxQueued = 64;

  // `answer` publishes a result below the gateway's topic root (the broker
  // link's Submit).
  ConfigCommands(std::string service_directory, std::string topic_prefix,
                 std::function<void(OutgoingMessage)> answer);
  ~ConfigCommands() override;

  void Start();
  void Stop();

  void Observe(const tessaro_sensor_grpc_service::SensorDataMessage&) override {}
  void OnPlatformSerial(const std::string& platform_serial_number) override;
  std::vector<std::string> Subscriptions() const override;
  std::vector<Publication> OnConnected() override { return {}; }
  std::vector<Publication> TakeChanges() override { return {}; }
  std::vector<Publication> OnMessage(const std::string& topic, const std::string& payload) override;

 private:
  struct Command {
    bool correction;          // else a configuration
    std::string child_level;  // the topic level that names the child
    std::string body;
  };
  // A stored configuration whose acceptance is followed.
  struct Followed {
    std::string child_level;
    std::uint32_t child_number;
    std::string serial_number;
    std::string last;  // the last state and time published (or found before the command)
    std::chrono::steady_clock::time_point until;
  };

  void Run();
  void Apply(const Command& command);
  void ApplyCorrection(const Command& command);
  void Follow();
  void Answer(const std::string& child_level, const std::string& payload);

  const std::string service_directory_;
  const std::string topic_prefix_;
  const std::function<void(OutgoingMessage)> answer_;
  mutable std::mutex mutex_;  // guards topic_root_, queue_, stopping_
  std::condition_variable wake_;
  std::string topic_root_;  // "<prefix>/<platform serial>/", once known
  std::deque<Command> queue_;
  bool stopping_ = false;
  std::thread thread_;
  std::vector<Followed> followed_;  // the worker's
};

}  // namespace tessaro_sensor_agent::mqtt_bridge
