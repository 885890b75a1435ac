// A reading caught up from the database service is published as the agent
// would have notified the bridge of it: only the message features the
// bridge takes, and its adjustment data only with the adjustment feature.
#include "mqtt_bridge/catch_up.h"

#include <gtest/gtest.h>

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;

pb::SensorDataMessage Stored(pb::SensorDataFeature feature) {
  pb::SensorDataMessage message;
  message.set_serial_number("SN000000000001");
  message.set_timestamp(100);
  message.set_feature(feature);
  for (pb::SensorDeviceClass device_class :
       {pb::SENSOR_DEVICE_CLASS_TEMPERATURE, pb::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_1,
        pb::SENSOR_DEVICE_CLASS_HUMIDITY, pb::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_8}) {
    message.add_data()->mutable_sensor()->set_device_class(device_class);
  }
  return message;
}

TEST(AsNotifiedToTest, TheBridgeGetsWhatTheAgentWouldHaveSentIt) {
  using Features = std::vector<pb::SensorDataFeature>;
  const Features bridge_default = {pb::SENSOR_DATA_FEATURE_LOGGER_DATA,
                                   pb::SENSOR_DATA_FEATURE_CHILD_DETECTION};
  const Features with_adjustment = {pb::SENSOR_DATA_FEATURE_ADJUSTMENT};
  const struct {
    pb::SensorDataFeature feature;
    Features features;
    int data;  // -1: not notified at all
  } cases[] = {
      {pb::SENSOR_DATA_FEATURE_NONE, bridge_default, 2},
      {pb::SENSOR_DATA_FEATURE_NONE, {}, 2},
      {pb::SENSOR_DATA_FEATURE_NONE, with_adjustment, 4},
      {pb::SENSOR_DATA_FEATURE_LOGGER_DATA, bridge_default, 2},
      {pb::SENSOR_DATA_FEATURE_LOGGER_DATA, with_adjustment, -1},
      {pb::SENSOR_DATA_FEATURE_CHILD_DETECTION, bridge_default, 2},
      {pb::SENSOR_DATA_FEATURE_CHILD_DETECTION, {}, -1},
  };
  for (const auto& test : cases) {
    const auto notified = AsNotifiedTo(Stored(test.feature), test.features);
    SCOPED_TRACE(testing::Message() << "feature " << test.feature << ", "
                                    << test.features.size() << " features");
    if (test.data < 0) {
      EXPECT_FALSE(notified);
      continue;
    }
    ASSERT_TRUE(notified);
    ASSERT_EQ(notified->data_size(), test.data);
    EXPECT_EQ(notified->serial_number(), "SN000000000001");
    EXPECT_EQ(notified->data(0).sensor().device_class(), pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
    if (test.data == 2) {
      EXPECT_EQ(notified->data(1).sensor().device_class(), pb::SENSOR_DEVICE_CLASS_HUMIDITY);
    }
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
