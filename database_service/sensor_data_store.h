// Keeps the sensor data that the agent hands the "database-manager" sink:
// every SensorDataMessage with its values and events, one transaction per
// message, pruned in the same transaction to the retention limits so that
// the gateway's storage never fills. Any thread.
#pragma once

#include <cstdint>

#include "database_service/connection_pool.h"
#include "database_service/wall_clock.h"
#include "device_gateway/platform/no_copy.h"
#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent {

struct RetentionLimits {
  // Messages measured longer ago than this (by their own timestamp) go.
  std::int64_t max_age_seconds;
  // At most this many messages stay; the oldest go first.
  std::int64_t max_messages;
};

class SensorDataStore : private NoCopy {
 public:
  // Messages removed at most per stored message, so that catching up after
  // a change of limits or clock never holds the writer long.
  static constexpr std::int64_t kMaxPrunedPerStore = 1000;

  SensorDataStore(ConnectionPool& pool, RetentionLimits limits, WallClock clock);

  // Stores the message and prunes; returns the stored message's id.
  std::int64_t Store(const tessaro_sensor_grpc_service::SensorDataMessage& message);

 private:
  void Prune(SqliteConnection& db, std::int64_t now);

  ConnectionPool& pool_;
  const RetentionLimits limits_;
  const WallClock clock_;
};

}  // namespace tessaro_sensor_agent
