// Switches the parent device's power through the sysfs GPIO interface: pin
// 168 is exported, made an output and pulsed low then high to power the
// device on (a fresh start), or driven low to power it off. Every file
// access goes through the runtime's System, so a test's fake System can
// redirect kGpioDirectory into a temporary directory. Called by the serial
// port on the gateway thread (and from its destructor).
#pragma once

namespace tessaro_sensor_agent::gateway_protocol {

inline constexpr char kGpioDirectory[] = "/sys/class/gpio";
inline constexpr unsigned int kParentDevicePowerPin = 168;

// Exports the pin (EBUSY from the export means it is already exported),
// waits for its directory (10 tests, 100 ms apart; then std::runtime_error
// "reached max the number of tries"), sets direction "out", writes value 0,
// sleeps 1 s, writes value 1, sleeps 1 s and logs "turned on parent device".
// A failure of a step other than a sleep is logged at ERR and rethrown.
void TurnOnParentDevice();

// Export, wait and direction as above, then value 0; logs "turned off
// parent device". A failure is logged at ERR and rethrown.
void TurnOffParentDevice();

}  // namespace tessaro_sensor_agent::gateway_protocol
