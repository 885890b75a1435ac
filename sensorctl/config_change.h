// A change of a child device's configuration, as `tessaro-sensorctl config
// set` and the MQTT bridge's commands make it: read the stored
// configuration (or the agent's defaults), change the given fields, store
// it with the database service, then tell the agent, which sends it to the
// device. One caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database_service.pb.h"
#include "sensorctl/child_lookup.h"
#include "sensorctl/database_client.h"

namespace tessaro_sensor_agent::sensorctl {

// Each field left out keeps its stored value. The values are read with
// config_values.h's readers, which hold their limits.
struct ConfigChange {
  std::optional<std::uint32_t> interval;
  std::optional<tessaro_sensor_grpc_service::TxPowerLevel> tx_power;
  std::optional<std::vector<tessaro_sensor_grpc_service::SensorEventConfig>> events;
  std::optional<std::string> register_config;
  std::optional<bool> periodic;

  bool HasChange() const { return interval || tx_power || events || register_config || periodic; }
};

struct StoredConfigChange {
  ChildTarget target;
  tessaro_sensor_grpc_service::ChildDeviceConfig config;  // as stored
  std::string warning;                                    // about the interval; empty when none
};

// Resolves the child and stores the changed configuration. Throws Failure
// with the reason, before anything is stored, for an unknown child (unless
// `force`) or a child number the agent cannot configure.
StoredConfigChange StoreConfigChange(DatabaseClient& database, const ChildReference& child,
                                     const ConfigChange& change, bool force);

// Tells the agent that the child's configuration changed; throws Failure
// saying that the configuration is stored all the same.
void TellAgentOfConfigChange(const std::string& service_directory, std::uint32_t child_number);

}  // namespace tessaro_sensor_agent::sensorctl
