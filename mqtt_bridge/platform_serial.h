// Where the bridge learns the gateway's serial number for its topics: from
// the option, or from the database service, where the agent records it at
// its start. Any thread.
#pragma once

#include <string>

#include "mqtt_bridge/broker_link.h"

namespace tessaro_sensor_agent::mqtt_bridge {

// Always `serial_number`.
SerialLookup FixedSerial(std::string serial_number);

// Asks the database service in `service_directory` (GetPlatformDevice, 5 s
// deadline); nullopt while it does not answer or holds no serial number.
SerialLookup DatabaseServiceSerial(const std::string& service_directory);

}  // namespace tessaro_sensor_agent::mqtt_bridge
