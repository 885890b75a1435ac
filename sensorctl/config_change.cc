/*
 * Merges a partial change into a child's configuration and stores it, then, as a separate step,
 * notifies the agent. The caller runs StoreConfigChange first and passes the resolved child number
 * on to TellAgentOfConfigChange. The split lets the caller report what was stored before a
 * notification that may fail.
 */
#include "sensorctl/config_change.h"

#include "sensorctl/agent_client.h"
#include "sensorctl/config_values.h"
#include "sensorctl/failure.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// Touches only the fields that hold a value. An event list replaces the old one instead of adding
// to it, so an empty list clears it.
void ApplyChange(const ConfigChange& change, pb::ChildDeviceConfig& config) {
  if (change.interval) config.set_interval_of_measurement(*change.interval);
  if (change.tx_power) config.set_tx_power_level(*change.tx_power);
  if (change.events) {
    config.clear_event_configs();
    for (pb::SensorEventConfig event : *change.events) config.add_event_configs(event);
  }
  if (change.register_config) config.set_sensor_register_config(*change.register_config);
  // The message holds the opposite flag: periodic = true is stored as disable_periodic_measurement
  // = false.
  if (change.periodic) config.set_disable_periodic_measurement(!*change.periodic);
}

}  // namespace

StoredConfigChange StoreConfigChange(DatabaseClient& database, const ChildReference& child,
                                     const ConfigChange& change, bool force) {
  StoredConfigChange stored;
  stored.target = ResolveChild(database, child);
  const ChildTarget& target = stored.target;
  if (target.child_number < 1 || target.child_number > kMaxChildNumber) {
    throw Failure(DescribeChild(target) + " has a child number the agent cannot configure");
  }
  std::optional<pb::ChildDeviceConfig> config = database.GetChildDeviceConfig(target.child_number);
  // A joined device or a stored configuration is enough to go on; only when both are absent is
  // `force` needed.
  if (!target.device && !config && !force) {
    throw Failure("unknown child device " + std::to_string(target.child_number) +
                  ": no device has joined with this number and no configuration is stored "
                  "(--force configures it anyway)");
  }
  if (!config) config = DefaultChildDeviceConfig(target.child_number);
  config->set_child_number(target.child_number);
  ApplyChange(change, *config);
  // Checked after the merge, so the warning can concern an interval that was already stored and
  // that this change leaves alone.
  stored.warning = IntervalWarning(config->interval_of_measurement());
  database.SetChildDeviceConfig(*config);
  stored.config = *config;
  return stored;
}

void TellAgentOfConfigChange(const std::string& service_directory, std::uint32_t child_number) {
  try {
    AgentClient(service_directory).NotifyChildDeviceConfigChanged(child_number);
  } catch (const Failure& e) {
    throw Failure(std::string("the configuration is stored, but the agent was not told: ") +
                  e.what() + "; the agent reads it when it starts");
  }
}

}  // namespace tessaro_sensor_agent::sensorctl
