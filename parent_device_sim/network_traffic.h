// NetworkTraffic: the simulated network of child devices at work. Children
// join, report readings at their configured interval (split over several
// messages now and then), report events, their state, log records and
// errors, go offline and come back with their logged readings. Everything
// happens on the scheduler's timers and goes out through the conversation;
// intervals are simulated time, divided by the speed-up factor.
// Event loop thread only.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "device_gateway/gateway_protocol/sensor_register.h"
#include "device_gateway/platform/no_copy.h"
#include "parent_device_sim/conversation.h"
#include "parent_device_sim/reading_sender.h"
#include "parent_device_sim/scheduler.h"
#include "parent_device_sim/sim_clock.h"
#include "parent_device_sim/simulated_child.h"
#include "parent_device_sim/simulator_options.h"

namespace tessaro_sensor_agent::parent_device_sim {

class NetworkTraffic : private NoCopy {
 public:
  // Simulated seconds between two state reports of a child.
  static constexpr double kStateInterval = 1800.0;
  // Log records and errors per child and simulated hour.
  static constexpr double kLogRate = 0.5;
  static constexpr double kErrorRate = 0.2;
  // Share of readings with three registers or more that go in parts.
  static constexpr double kSplitShare = 0.25;

  NetworkTraffic(const SimulatorOptions& options, Conversation& conversation, Scheduler& scheduler,
                 const SimClock& clock, ReadingSender& sender);

  SimulatedChild* Find(unsigned char child_number);

  // Every child joins, in child-number order (so a repeater joins before
  // the children behind it), uploads what it logged, and starts measuring.
  void Start(int64_t now);
  // Ends the session: no child is joined any more. The owner clears the
  // scheduler.
  void Stop();

  // A configuration that the child already runs (the parent device only
  // refreshed its table at start-up).
  void Adopt(unsigned char child_number, unsigned int config_id,
             const std::list<gateway_protocol::SensorRegister>& registers);
  // A configuration that the child has accepted: it measures at the new
  // interval from now on.
  void Apply(unsigned char child_number, unsigned int config_id,
             const std::list<gateway_protocol::SensorRegister>& registers, int64_t now);

  // Called after a child has joined again (after being offline).
  void set_rejoin_observer(std::function<void(unsigned char)> observer) {
    rejoin_observer_ = std::move(observer);
  }

 private:
  struct Timers {
    Scheduler::TimerId periodic = 0;
    Scheduler::TimerId rejoin = 0;
  };

  void SchedulePeriodic(SimulatedChild& child, int64_t due);
  void ScheduleRandom(SimulatedChild& child, int64_t after, double rate,
                      void (NetworkTraffic::*action)(SimulatedChild&, int64_t));
  void OnPeriodic(SimulatedChild& child, int64_t due);
  void OnEvent(SimulatedChild& child, int64_t due);
  void OnState(SimulatedChild& child, int64_t due);
  void OnLogRecord(SimulatedChild& child, int64_t due);
  void OnError(SimulatedChild& child, int64_t due);
  void GoOffline(SimulatedChild& child, int64_t due);
  void Join(SimulatedChild& child);
  void Deliver(SimulatedChild& child, Reading reading);
  void SendState(SimulatedChild& child);
  void Enqueue(gateway_protocol::MessageType type, std::string payload);
  // The simulated time of loop time `due`, counted from the first start of
  // the network, so that the values do not depend on how long the agent
  // took to answer the initialisation sequence.
  double SimulatedTime(int64_t due) const;

  const SimulatorOptions& options_;
  Conversation& conversation_;
  Scheduler& scheduler_;
  const SimClock& clock_;
  ReadingSender& sender_;
  std::map<unsigned char, std::unique_ptr<SimulatedChild>> children_;
  std::map<unsigned char, Timers> timers_;
  std::function<void(unsigned char)> rejoin_observer_;
  bool started_ = false;
  int64_t epoch_ = 0;  // loop time of the first start
};

}  // namespace tessaro_sensor_agent::parent_device_sim
