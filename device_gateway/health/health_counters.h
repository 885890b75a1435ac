// HealthCounters: the agent's figures of health, counted at the place each
// event happens and read by the status service. Plain structs of relaxed
// atomics: the gateway thread, the fan-out thread and the database client
// add to them without a lock or an allocation, and a reader on any thread
// takes each value as it is (the figures of one report need not be taken at
// one instant). One per agent, shared by every component that counts.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

#include "device_gateway/gateway_protocol/link_counters.h"

namespace tessaro_sensor_agent {

using gateway_protocol::Count;
using gateway_protocol::Counter;
using gateway_protocol::Read;
using gateway_protocol::TimeStamp;

// What the gateway handler made of the requests.
struct HandlerCounters {
  Counter readings{0};            // SensorDataMessages built from sensor data
  Counter failed_conversions{0};  // sensor data whose registers did not convert
  Counter unknown_child_data{0};  // sensor data of a node ID no child joined with
  Counter events{0};              // sensor events in the readings
  Counter offline_uploads{0};     // readings the parent device kept while offline
};

// One child device as the handler heard of it; indexed by child number.
struct ChildCounters {
  static constexpr std::int32_t kNoRssi = std::numeric_limits<std::int32_t>::min();
  enum OnlineState : int { kUnknown = 0, kOnline = 1, kOffline = 2 };

  std::atomic<int> online{kUnknown};
  TimeStamp last_heard{gateway_protocol::kNever};  // monotonic nanoseconds
  std::atomic<std::int32_t> last_rssi{kNoRssi};
  std::atomic<double> last_battery_voltage{std::numeric_limits<double>::quiet_NaN()};
  Counter readings{0};
};

// The outcomes of one sink's notifications, counted by the fan-out thread
// as each call completes.
struct SinkCounters {
  Counter delivered{0};
  Counter cancelled{0};
  Counter deadline_exceeded{0};
  Counter failed{0};
  // Messages that did not reach the sink: every call that did not deliver.
  Counter missed{0};
};

// The agent's writes to the database service (device records and
// configuration states), counted by the database client's completion
// thread as each write ends or starts again.
struct DatabaseWriteCounters {
  static constexpr std::size_t kReplyCodes = 6;  // StatusCode values of a refusing reply
  static constexpr std::size_t kCallCodes = 17;  // gRPC status codes of a failed call
  Counter sent{0};
  Counter succeeded{0};
  Counter restarted{0};   // sent again after the call failed
  Counter superseded{0};  // given up for a newer write of the same record
  // Failed writes: answered with `ok` false, by the reply's StatusCode, and
  // calls that failed for good, by their gRPC status code.
  std::array<Counter, kReplyCodes> refused{};
  std::array<Counter, kCallCodes> call_failed{};
};

struct HealthCounters {
  gateway_protocol::LinkCounters link;
  HandlerCounters handler;
  std::array<ChildCounters, 256> children;
};

}  // namespace tessaro_sensor_agent
