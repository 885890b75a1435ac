// Reads the readings that the database service stored for one child device
// (it stores every SensorDataMessage it receives as a sink) back into
// SensorDataMessages, with ExecuteSQL and bound parameters: the newest in a
// time range (the tool's history), or the ones stored after a given one, in
// the order they were stored (the MQTT bridge's catch-up). One thread.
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

struct StoredReadings {
  std::vector<tessaro_sensor_grpc_service::SensorDataMessage> messages;
  std::int64_t last_id = 0;  // the service's id of the last of them; 0 when none
};

// Up to `limit` readings of `serial_number` measured after `measured_after`
// (unix seconds) and stored after the one with the id `after_id`, in the
// order they were stored.
StoredReadings ReadStoredAfter(DatabaseClient& database, const std::string& serial_number,
                               std::int64_t measured_after, std::int64_t after_id,
                               std::uint32_t limit);

}  // namespace tessaro_sensor_agent::sensorctl
