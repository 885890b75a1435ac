// The two shapes of a SensorDataMessage on the tool's standard output: one
// readable line, or one JSON object per line. Any thread.
#pragma once

#include <string>

#include "sensor_data_json/sensor_data_json_format.h"
#include "sensor_data_sink.pb.h"
#include "sensorctl/sensor_data_line_format.h"

namespace tessaro_sensor_agent::sensorctl {

enum class OutputFormat { kLine, kJson };

// The message's line, with its newline.
inline std::string FormatSensorData(const tessaro_sensor_grpc_service::SensorDataMessage& message,
                                    OutputFormat format) {
  return (format == OutputFormat::kJson ? FormatSensorDataJson(message)
                                        : FormatSensorDataLine(message)) +
         "\n";
}

}  // namespace tessaro_sensor_agent::sensorctl
