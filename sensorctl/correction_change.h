// The steps of a change of a child device's sensor corrections, as
// `tessaro-sensorctl correction set|clear` and the MQTT bridge's commands
// take them: read the stored corrections, change them (Corrections), store
// them with the database service, then tell the agent. One caller's thread.
#pragma once

#include <string>

#include "sensorctl/correction_model.h"
#include "sensorctl/database_client.h"

namespace tessaro_sensor_agent::sensorctl {

// The stored corrections of `serial_number` (none stored: empty). Throws
// Failure ("unknown child device") when the database service has neither
// the device nor corrections for it, unless `unknown_allowed`; `hint` ends
// that text.
Corrections StoredCorrections(DatabaseClient& database, const std::string& serial_number,
                              bool unknown_allowed, const std::string& hint);

void StoreCorrections(DatabaseClient& database, const std::string& serial_number,
                      const Corrections& corrections);

// Tells the agent that the corrections changed; throws Failure saying that
// they are stored all the same.
void TellAgentOfCorrections(const std::string& service_directory, const std::string& serial_number);

}  // namespace tessaro_sensor_agent::sensorctl
