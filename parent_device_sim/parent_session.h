// ParentSession: the parent device's side of one connection to the agent.
// It negotiates (ParentDeviceInfo, protocol version 2), runs the
// initialisation sequence (time, child number list, the configuration of
// every listed child), starts the network, keeps asking for the time and
// polling with Interrupt so that the agent can announce what it wants, and
// reacts to the announcements in the reply headers: request 1 fetches that
// child's configuration and reports the parent's and, after a delay, the
// child's acceptance; request 2 sends Shutdown. Event loop thread only.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "device_gateway/gateway_protocol/message_header.h"
#include "device_gateway/gateway_protocol/sensor_register.h"
#include "device_gateway/platform/no_copy.h"
#include "parent_device_sim/conversation.h"
#include "parent_device_sim/network_traffic.h"
#include "parent_device_sim/random_source.h"
#include "parent_device_sim/scheduler.h"
#include "parent_device_sim/sim_clock.h"
#include "parent_device_sim/simulator_options.h"

namespace tessaro_sensor_agent::parent_device_sim {

class ParentSession : private NoCopy {
 public:
  enum class State {
    kIdle,          // no agent on the line
    kNegotiating,   // ParentDeviceInfo sent, no answer yet
    kInitializing,  // time, child numbers and configurations
    kRunning,       // the network is at work
    kShutDown,      // the agent shut down; waiting for it to go
  };

  // Result reported for a configuration of a child that is not in the
  // simulated network.
  static constexpr unsigned char kResultOffline = 255;
  // After the agent's shutdown, a new connection is tried after this long
  // even when the line never showed the agent leaving.
  static constexpr int64_t kReconnectAfterShutdownMs = 15000;
  // A ParentDeviceInfo without answer is tried again after this long.
  static constexpr int64_t kRenegotiateAfterMs = 1000;
  // The agent asks for a reboot when the parent device has not asked for
  // the time for an hour; whatever the speed, it asks at least this often.
  static constexpr int64_t kLongestTimeRequestIntervalMs = 1800000;

  ParentSession(const SimulatorOptions& options, Conversation& conversation, Scheduler& scheduler,
                const SimClock& clock, NetworkTraffic& network);

  // A new connection: negotiation and the initialisation sequence. Drops
  // whatever an earlier connection left.
  void Begin();
  // The connection is gone: every request and timer of it is dropped.
  void End();
  // The restart fault: the parent device reboots and introduces itself
  // again on the same connection.
  void Restart();

  State state() const { return state_; }
  unsigned long connections() const { return connections_; }

 private:
  struct PendingResult {
    unsigned int config_id = 0;
    std::list<gateway_protocol::SensorRegister> registers;
  };

  void Reset();
  void Negotiate();
  void Initialize();
  void StartRunning(int64_t now);
  void OnHeader(const gateway_protocol::MessageHeader& header);
  void QueueShutdown();
  void QueueFetch(unsigned char child_number, bool announced);
  void OnAnnouncement(unsigned char child_number);
  void OnConfiguration(unsigned char child_number, bool announced, const Reply& reply);
  void ReportChildResult(unsigned char child_number, PendingResult pending);
  void ScheduleTimeRequest(int64_t due);
  int64_t TimeRequestInterval() const;
  void SchedulePoll(int64_t due);
  void ScheduleParentLog(int64_t after);
  void Enqueue(gateway_protocol::MessageType type, std::string payload = std::string());

  const SimulatorOptions& options_;
  Conversation& conversation_;
  Scheduler& scheduler_;
  const SimClock& clock_;
  NetworkTraffic& network_;
  RandomSource random_;
  State state_ = State::kIdle;
  unsigned long connections_ = 0;
  // Children whose configuration request is queued or outstanding, with
  // whether the agent announced the configuration (then the parent and the
  // child report their acceptance). An announcement for a child whose
  // fetch of the initialisation sequence is under way marks that fetch.
  std::map<unsigned char, std::shared_ptr<bool>> fetching_;
  // Results of children that were offline when their configuration came;
  // reported when they are back.
  std::map<unsigned char, PendingResult> deferred_results_;
  bool shutdown_queued_ = false;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
