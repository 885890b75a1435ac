/*
 * Turns a sink feature into its bit and tests a protocol feature number against a set of such
 * bits.
 */
#include "device_gateway/sinks/sensor_data_sink_feature.h"

#include <stdexcept>

namespace tessaro_sensor_agent {

unsigned SensorDataSinkFeatureToBit(SensorDataSinkFeature feature) {
  unsigned value = static_cast<unsigned>(feature);
  if (value > static_cast<unsigned>(SensorDataSinkFeature::kAdjustment)) {
    throw std::invalid_argument("invalid SensorDataSinkFeature value");
  }
  return 1u << value;
}

bool IsSensorDataFeatureSupported(int feature, unsigned bits) {
  if (feature == 0) return true;
  // Keeps the shift within 0 to 31; numbers outside match no sink.
  if (feature < 1 || feature > 32) return false;
  return (bits & (1u << (feature - 1))) != 0;
}

}  // namespace tessaro_sensor_agent
