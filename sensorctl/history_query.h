// Reads the readings that the database service stored for one child device
// (it stores every SensorDataMessage it receives as a sink) back into
// SensorDataMessages, with ExecuteSQL and bound parameters. One command's
// thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sensor_data_sink.pb.h"
#include "service_clients/database_client.h"

namespace tessaro_sensor_agent::sensorctl {

struct HistoryQuery {
  std::string serial_number;
  // The newest `limit` readings measured between `since` and `until`
  // (unix seconds, both included).
  std::uint32_t limit = 20;
  std::int64_t since = std::numeric_limits<std::int64_t>::min();
  std::int64_t until = std::numeric_limits<std::int64_t>::max();
};

// Oldest first.
std::vector<tessaro_sensor_grpc_service::SensorDataMessage> ReadHistory(DatabaseClient& database,
                                                                        const HistoryQuery& query);

}  // namespace tessaro_sensor_agent::sensorctl
