// The JSON body of a configuration command on
// "<prefix>/<platform serial>/<child serial>/config/set": an object with the
// fields of `tessaro-sensorctl config set`, named as its options and read
// by the same readers, so the limits are the same:
//
//   {"interval": 300, "tx-power": "high", "events": ["single-tap-high"],
//    "register-config": "0101800104800A0700", "periodic": false}
//
// "interval" a number or its text, "events" a list of names or one text
// with commas ("none" or [] for none), "periodic" a boolean or on/off.
//
// A correction command (".../correction/set") has the fields of
// `tessaro-sensorctl correction set`: {"sensor": "tmp117", "quantity":
// "temperature", "offset": -0.25}, "sensor" needed only where two chips
// measure the quantity. Plain functions; any thread.
#pragma once

#include <string>

#include "sensorctl/config_change.h"

namespace tessaro_sensor_agent::mqtt_bridge {

// Throws std::invalid_argument with the reason: not JSON, not an object, an
// unknown field, a value of the wrong type or out of its limits, or no
// field at all.
sensorctl::ConfigChange ParseConfigCommandBody(const std::string& body);

struct CorrectionSetting {
  tessaro_sensor_grpc_service::SensorDeviceProductId sensor;
  tessaro_sensor_grpc_service::SensorDeviceClass quantity;
  double offset;
};

// Throws std::invalid_argument with the reason, as ParseConfigCommandBody.
CorrectionSetting ParseCorrectionCommandBody(const std::string& body);

}  // namespace tessaro_sensor_agent::mqtt_bridge
