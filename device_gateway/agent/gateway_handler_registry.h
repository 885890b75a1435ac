// The registry of gateway handlers by name, and the start-up of the chosen
// one: its fixed settings from the command line and its configuration file.
// main's thread only.
#pragma once

#include <memory>
#include <string>

namespace tessaro_sensor_agent {

class GatewayHandler;
struct DeviceGatewayOption;

// A new handler for a registered name ("default"); empty otherwise.
std::shared_ptr<GatewayHandler> CreateGatewayHandler(const std::string& name);

// Creates the handler named by `option`, gives it the device path and the
// flags, parses the handler configuration file (when one is named) and
// calls the handler's Init with it (an empty table without a file), and
// stores the handler in `option`. Throws DeviceGatewayOptionError for an
// unknown name ("unknown hanlder: '<name>'"), an invalid file (the parser's
// text) and a std::runtime_error of Init when a file was named.
void SetUpGatewayHandler(DeviceGatewayOption& option);

}  // namespace tessaro_sensor_agent
