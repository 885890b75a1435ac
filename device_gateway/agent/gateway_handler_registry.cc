/*
 * Maps a handler name to a factory and prepares the chosen handler for use. SetUpGatewayHandler
 * gets a new handler from CreateGatewayHandler, passes it the command line settings and then calls
 * its Init with the configuration table.
 */
#include "device_gateway/agent/gateway_handler_registry.h"

#include <map>
#include <stdexcept>

#include "device_gateway/agent/device_gateway_option.h"
#include "device_gateway/handler/default_gateway_handler.h"
#include "device_gateway/platform/exceptions.h"
#include "device_gateway/toml/toml.h"

namespace tessaro_sensor_agent {

std::shared_ptr<GatewayHandler> CreateGatewayHandler(const std::string& name) {
  using Factory = std::shared_ptr<GatewayHandler> (*)();
  // Built once, on the first call; a further handler needs only another entry here.
  static const std::map<std::string, Factory> registry = {
      {DefaultGatewayHandler::kHandlerName, &DefaultGatewayHandler::Create},
  };
  auto found = registry.find(name);
  if (found == registry.end()) return nullptr;
  return found->second();
}

void SetUpGatewayHandler(DeviceGatewayOption& option) {
  std::shared_ptr<GatewayHandler> handler = CreateGatewayHandler(option.handler_name);
  if (!handler) {
    throw DeviceGatewayOptionError("unknown hanlder: '" + option.handler_name + "'");
  }
  handler->set_device_file_path(option.device_file_path);
  handler->set_omit_device_power_on_sequence(option.omit_device_power_on_sequence);
  handler->set_verbose(option.verbose);
  handler->set_use_dummy_device(option.use_dummy_device);

  if (option.handler_config_file_path.empty()) {
    // This call is outside the try block, so an exception from Init reaches the caller with its
    // own type.
    handler->Init(toml::Value(toml::Table()));
  } else {
    toml::ParseResult parsed = toml::parseFile(option.handler_config_file_path);
    if (!parsed.valid()) throw DeviceGatewayOptionError(parsed.errorReason);
    try {
      handler->Init(parsed.value);
    } catch (const std::runtime_error& e) {
      throw DeviceGatewayOptionError(e.what());
    }
  }
  // Reached only after Init has returned, so a failure leaves option.gateway_handler unchanged.
  option.gateway_handler = std::move(handler);
}

}  // namespace tessaro_sensor_agent
