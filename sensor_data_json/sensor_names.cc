#include "sensor_data_json/sensor_names.h"

#include "database_service.pb.h"
#include "sensor_data_json/enum_names.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string ProductName(int product_id) {
  // ADS1115_PB36 is the alias that names the chip; the schema lists the
  // sensor's other name first.
  if (product_id == pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36) return "ads1115-pb36";
  return EnumShortName(*pb::SensorDeviceProductId_descriptor(), "SENSOR_DEVICE_PRODUCT_ID_",
                       product_id);
}

std::string QuantityName(int device_class) {
  // Class 2 is both ACCELERATION and ACCELERATION_X; a value is the x axis.
  if (device_class == pb::SENSOR_DEVICE_CLASS_ACCELERATION_X) return "acceleration-x";
  // Only a repeater reports these: the quality of the radio link it relays
  // over. The reading's own rssi, which every child reports, is "rssi".
  if (device_class == pb::SENSOR_DEVICE_CLASS_RSSI) return "link-rssi";
  if (device_class == pb::SENSOR_DEVICE_CLASS_LQI) return "link-lqi";
  return EnumShortName(*pb::SensorDeviceClass_descriptor(), "SENSOR_DEVICE_CLASS_", device_class);
}

const char* QuantityUnit(int device_class) {
  switch (device_class) {
    case pb::SENSOR_DEVICE_CLASS_ACCELERATION_X:
    case pb::SENSOR_DEVICE_CLASS_ACCELERATION_Y:
    case pb::SENSOR_DEVICE_CLASS_ACCELERATION_Z:
      return "m/s²";
    case pb::SENSOR_DEVICE_CLASS_ILLUMINANCE:
      return "lx";
    case pb::SENSOR_DEVICE_CLASS_TEMPERATURE:
      return "°C";
    case pb::SENSOR_DEVICE_CLASS_HUMIDITY:
      return "%RH";
    case pb::SENSOR_DEVICE_CLASS_RSSI:
      return "dBm";
    default:
      return "";
  }
}

std::string EventTypeName(int type) {
  return EnumShortName(*pb::SensorEventType_descriptor(), "SENSOR_EVENT_TYPE_", type);
}

std::string FeatureName(int feature) {
  return EnumShortName(*pb::SensorDataFeature_descriptor(), "SENSOR_DATA_FEATURE_", feature);
}

std::vector<pb::SensorDataFeature> ParseFeatureList(const std::string& text) {
  std::vector<pb::SensorDataFeature> features;
  if (Trimmed(text).empty()) return features;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string name = Trimmed(text.substr(start, comma - start));
    const auto feature = static_cast<pb::SensorDataFeature>(ParseEnumName(
        *pb::SensorDataFeature_descriptor(), "SENSOR_DATA_FEATURE_", "feature", name));
    // "none" asks for nothing beyond what every sink gets.
    if (feature != pb::SENSOR_DATA_FEATURE_NONE) features.push_back(feature);
    if (comma == std::string::npos) return features;
    start = comma + 1;
  }
}

std::string ConfigStateName(int state) {
  return EnumShortName(*pb::CurrentChildDeviceConfigState_descriptor(),
                       "CURRENT_CHILD_DEVICE_CONFIG_STATE_", state);
}

}  // namespace tessaro_sensor_agent::sensorctl
