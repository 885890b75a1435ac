// Where the bridge learns the gateway's serial number for its topics and
// client id: from the option, or from the database service, where the
// agent records it at its start; the agent's default serial number made
// unique with the machine id. A lookup is called by one thread at a time.
#pragma once

#include <string>

#include "mqtt_bridge/broker_link.h"

namespace tessaro_sensor_agent::mqtt_bridge {

// Always `serial_number`.
SerialLookup FixedSerial(std::string serial_number);

// Asks the database service in `service_directory` (GetPlatformDevice, 5 s
// deadline); nullopt while it does not answer or holds no serial number.
SerialLookup DatabaseServiceSerial(const std::string& service_directory);

// What `lookup` finds, except the agent's default serial number, which
// every gateway not given its own shares: it becomes
// "NSX0123456789-<MachineSpecificName>" of the machine id read from
// `machine_id_path`, so that such gateways neither publish to the same
// topics nor take each other's client id. The first default seen is logged
// at notice level with what replaced it; a machine id that cannot be had
// keeps the default, logged once as well.
SerialLookup UniqueWhenDefault(SerialLookup lookup,
                               std::string machine_id_path = "/etc/machine-id");

}  // namespace tessaro_sensor_agent::mqtt_bridge
