// Turns the SensorData records of one reading into the parts of a
// SensorDataMessage: the rssi and battery voltage fields, `data` entries and
// `events` entries, each sensor named by its device class and product id.
// Stateless; the gateway thread calls it once per completed reading.
#pragma once

#include <list>

#include "device_gateway/devices/sensor_data.h"
#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent {

// Appends every record, in list order, to `message`: type 1 sets `rssi`
// (truncated to 32 bits), type 2 `battery_voltage`; types 0, 3 to 9 and 16
// to 25 become `data` entries; 10 to 15 become `events`; other types are
// dropped. Fields that no record sets keep their values.
void AppendSensorDataToMessage(const std::list<gateway_protocol::SensorData>& records,
                               tessaro_sensor_grpc_service::SensorDataMessage& message);

// The device class and product id of the sensor that produced a record of
// `type` from `sensor_id`; unknown class and product for unlisted pairs.
void SetSensorOfRecord(gateway_protocol::SensorId sensor_id, gateway_protocol::SensorDataType type,
                       tessaro_sensor_grpc_service::Sensor& sensor);

}  // namespace tessaro_sensor_agent
