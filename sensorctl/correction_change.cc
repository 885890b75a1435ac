/*
 * Carries a correction change between the database service and the agent: callers read the stored
 * set, change it in memory, write it back as one config and only then notify the agent, so that
 * nothing is announced before it is stored.
 */
#include "sensorctl/correction_change.h"

#include "sensorctl/agent_client.h"
#include "sensorctl/failure.h"

namespace tessaro_sensor_agent::sensorctl {

Corrections StoredCorrections(DatabaseClient& database, const std::string& serial_number,
                              bool unknown_allowed, const std::string& hint) {
  const auto stored = database.GetSensorCorrectionConfig(serial_number);
  // The conditions short-circuit: the device lookup runs only when nothing is stored and unknown
  // devices are not allowed. Stored corrections alone are enough for a serial number without a
  // device.
  if (!stored && !unknown_allowed && !database.GetChildDeviceBySerialNumber(serial_number)) {
    throw Failure("unknown child device '" + serial_number +
                  "': the database service has neither the device nor corrections for it" + hint);
  }
  return stored ? Corrections::FromConfig(*stored) : Corrections();
}

void StoreCorrections(DatabaseClient& database, const std::string& serial_number,
                      const Corrections& corrections) {
  database.SetSensorCorrectionConfig(corrections.ToConfig(serial_number));
}

void TellAgentOfCorrections(const std::string& service_directory,
                            const std::string& serial_number) {
  try {
    AgentClient(service_directory).NofityChildDeviceSensorCorrectionConfigChanged(serial_number);
  } catch (const Failure& e) {
    throw Failure(std::string("the corrections are stored, but the agent was not told: ") +
                  e.what() + "; the agent reads them when it starts");
  }
}

}  // namespace tessaro_sensor_agent::sensorctl
