// A name for this gateway in MQTT that no other machine has, for gateways
// that still carry the agent's default serial number: derived from
// /etc/machine-id without showing it, as systemd asks of applications (its
// "application-specific" ids). Any thread.
#pragma once

#include <optional>
#include <string>

namespace tessaro_sensor_agent::mqtt_bridge {

// The agent's default platform serial number: every gateway that was not
// given its own has it.
inline constexpr char kDefaultPlatformSerial[] = "NSX0123456789";

// The bridge's application id: the key that makes the derived name its own.
inline constexpr char kBridgeApplicationId[] = "bdf938ab34074d51a828767c2836b3dd";

// The first 12 hex digits of HMAC-SHA256 keyed with the machine id over the
// application id: the start of what `systemd-id128 machine-id
// --app-specific=<kBridgeApplicationId>` prints. `machine_id` is the text
// of /etc/machine-id (32 hex digits, a line end allowed); nullopt when it is
// not one ("uninitialized" early at the first boot, a damaged file).
std::optional<std::string> MachineSpecificName(const std::string& machine_id);

}  // namespace tessaro_sensor_agent::mqtt_bridge
