// Mapping of converted records into the service's SensorDataMessage: which
// field, data entry or event each type becomes, and the device class and
// product id of each (sensor id, type) pair.
#include "device_gateway/sinks/sensor_data_message_mapping.h"

#include <gtest/gtest.h>

#include <list>
#include <vector>

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;
using gateway_protocol::SensorData;
using gateway_protocol::SensorDataType;
using gateway_protocol::SensorId;

// Turns a bare number into a type, so that a test can also pass a code for which the mapping has
// no place, such as 26.
SensorDataType TypeOf(unsigned int code) { return static_cast<SensorDataType>(code); }

// Feeds one mixed list through a single call. Data entries and events keep the order of their
// records, each in its own list: the unknown, temperature and repeater LQI records become data 0
// to 2, and the three event records become events 0 to 2.
TEST(SensorDataMessageMappingTest, EachTypeBecomesItsFieldDataOrEvent) {
  const std::list<SensorData> records = {
      SensorData::Uint(SensorId::kChildDevice, SensorDataType::kUnknown, 0x1234),
      SensorData::Int(SensorId::kChildDevice, SensorDataType::kRssi, -70),
      SensorData::Double(SensorId::kChildDevice, SensorDataType::kBatteryVoltage, 3.02),
      SensorData::Double(SensorId::kTmp117, SensorDataType::kTemperatureValue, 25.0),
      SensorData::Double(SensorId::kChildDevice, SensorDataType::kBatteryAlertEvent, 0.0),
      SensorData::Double(SensorId::kOpt3001, SensorDataType::kHighIlluminanceDetectionEvent, 1.0),
      SensorData::Double(SensorId::kMrms501a, SensorDataType::kMagneticFieldDetectionEvent, 0.0),
      SensorData::Double(SensorId::kRepeaterDevice, SensorDataType::kRepeaterLqi, 200.0),
      SensorData::Double(SensorId::kChildDevice, TypeOf(26), 1.0),
  };
  pb::SensorDataMessage message;
  // Set beforehand to show that a battery record overwrites a value already in the message: -1.0
  // has to become 3.02.
  message.set_battery_voltage(-1.0);
  AppendSensorDataToMessage(records, message);

  EXPECT_EQ(message.rssi(), -70);
  EXPECT_DOUBLE_EQ(message.battery_voltage(), 3.02);
  // Nine records go in: two fill the fields checked above, three become data and three become
  // events. The ninth, type 26, must leave no trace, so a wrong count here or below may come from
  // it. The sizes are asserted because indexing past the end of a repeated field is not allowed.
  ASSERT_EQ(message.data_size(), 3);
  EXPECT_EQ(message.data(0).value_type(), pb::SENSOR_VALUE_TYPE_UINT);
  EXPECT_EQ(message.data(0).uint_value(), 0x1234U);
  // A record of unknown type is still passed on with its value, but names neither a device class
  // nor a product, although its sensor id is the child device.
  EXPECT_EQ(message.data(0).sensor().device_class(), pb::SENSOR_DEVICE_CLASS_UNKNOWN);
  EXPECT_EQ(message.data(0).sensor().product_id(), pb::SENSOR_DEVICE_PRODUCT_ID_UNKNOWN);
  EXPECT_EQ(message.data(1).value_type(), pb::SENSOR_VALUE_TYPE_DOUBLE);
  EXPECT_DOUBLE_EQ(message.data(1).double_value(), 25.0);
  EXPECT_EQ(message.data(1).sensor().device_class(), pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
  EXPECT_EQ(message.data(1).sensor().product_id(), pb::SENSOR_DEVICE_PRODUCT_ID_TMP117);
  EXPECT_DOUBLE_EQ(message.data(2).double_value(), 200.0);
  EXPECT_EQ(message.data(2).sensor().device_class(), pb::SENSOR_DEVICE_CLASS_LQI);

  ASSERT_EQ(message.events_size(), 3);
  EXPECT_EQ(message.events(0).type(), pb::SENSOR_EVENT_TYPE_BATTERY_ALERT);
  EXPECT_EQ(message.events(0).value_type(), pb::SENSOR_EVENT_VALUE_TYPE_NONE);
  // A battery alert is an event without a value: the record's 0.0 is dropped and does not turn
  // into "not detected".
  EXPECT_FALSE(message.events(0).has_detection_event_value());
  EXPECT_EQ(message.events(0).sensor().device_class(), pb::SENSOR_DEVICE_CLASS_CHILD_DEVICE);
  EXPECT_EQ(message.events(0).sensor().product_id(), pb::SENSOR_DEVICE_PRODUCT_ID_CHILD_DEVICE);
  EXPECT_EQ(message.events(1).type(), pb::SENSOR_EVENT_TYPE_HIGH_ILLUMINANCE_DETECTION);
  EXPECT_EQ(message.events(1).value_type(), pb::SENSOR_EVENT_VALUE_TYPE_DETECTION);
  EXPECT_TRUE(message.events(1).detection_event_value().detected());
  EXPECT_EQ(message.events(2).type(), pb::SENSOR_EVENT_TYPE_MAGNETIC_FIELD_DETECTION);
  // Presence and value are checked apart, because detected() also reads false when the value was
  // never set. A record of 0.0 must set the value and make it false, where the 1.0 of the event
  // before makes it true.
  EXPECT_TRUE(message.events(2).has_detection_event_value());
  EXPECT_FALSE(message.events(2).detection_event_value().detected());
}

// The record holds a wider integer than the message field. 0x100000005 is 2^32 + 5, and its low 32
// bits are 5; the mapping neither clamps the number nor refuses it.
TEST(SensorDataMessageMappingTest, RssiIsTruncatedTo32Bits) {
  pb::SensorDataMessage message;
  AppendSensorDataToMessage(
      {SensorData::Int(SensorId::kChildDevice, SensorDataType::kRssi, 0x100000005LL)}, message);
  EXPECT_EQ(message.rssi(), 5);
}

// One row of the table below: a sensor id and a bare type code, with the device class and product
// id that the pair must give.
struct SensorCase {
  SensorId sensor_id;
  unsigned int type;
  pb::SensorDeviceClass device_class;
  pb::SensorDeviceProductId product_id;
};

// Neither half of a pair is enough alone. Type 7 gives a temperature for three sensor ids, each
// with its own product, yet the same type from kOpt3001 is unknown. Type 24 is an RSSI from the
// repeater but unknown from kAds1115Pb36, whose adjustment types are checked at 16 and 23. A new
// pair in the mapping needs a row here.
TEST(SensorDataMessageMappingTest, SensorIdAndTypeNameTheDeviceClassAndProduct) {
  const std::vector<SensorCase> cases = {
      {SensorId::kChildDevice, 10, pb::SENSOR_DEVICE_CLASS_CHILD_DEVICE,
       pb::SENSOR_DEVICE_PRODUCT_ID_CHILD_DEVICE},
      {SensorId::kAdxl343, 3, pb::SENSOR_DEVICE_CLASS_ACCELERATION_X,
       pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343},
      {SensorId::kAdxl343, 4, pb::SENSOR_DEVICE_CLASS_ACCELERATION_Y,
       pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343},
      {SensorId::kAdxl343, 5, pb::SENSOR_DEVICE_CLASS_ACCELERATION_Z,
       pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343},
      {SensorId::kAdxl343, 11, pb::SENSOR_DEVICE_CLASS_ACCELERATION,
       pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343},
      {SensorId::kAdxl343, 12, pb::SENSOR_DEVICE_CLASS_ACCELERATION,
       pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343},
      {SensorId::kOpt3001, 6, pb::SENSOR_DEVICE_CLASS_ILLUMINANCE,
       pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001},
      {SensorId::kOpt3001, 14, pb::SENSOR_DEVICE_CLASS_ILLUMINANCE,
       pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001},
      {SensorId::kSi7021, 7, pb::SENSOR_DEVICE_CLASS_TEMPERATURE,
       pb::SENSOR_DEVICE_PRODUCT_ID_SI7021},
      {SensorId::kSi7021, 8, pb::SENSOR_DEVICE_CLASS_HUMIDITY, pb::SENSOR_DEVICE_PRODUCT_ID_SI7021},
      {SensorId::kMrms501a, 9, pb::SENSOR_DEVICE_CLASS_MAGNETIC_FIELD_DETECTION,
       pb::SENSOR_DEVICE_PRODUCT_ID_MRMS501A},
      {SensorId::kMrms501a, 15, pb::SENSOR_DEVICE_CLASS_MAGNETIC_FIELD_DETECTION,
       pb::SENSOR_DEVICE_PRODUCT_ID_MRMS501A},
      {SensorId::kTmp117, 7, pb::SENSOR_DEVICE_CLASS_TEMPERATURE,
       pb::SENSOR_DEVICE_PRODUCT_ID_TMP117},
      {SensorId::kAds1115Pb36, 7, pb::SENSOR_DEVICE_CLASS_TEMPERATURE,
       pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36},
      {SensorId::kAds1115Pb36, 16, pb::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_1,
       pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36},
      {SensorId::kAds1115Pb36, 23, pb::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_8,
       pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36},
      {SensorId::kRepeaterDevice, 24, pb::SENSOR_DEVICE_CLASS_RSSI,
       pb::SENSOR_DEVICE_PRODUCT_ID_REPEATER_DEVICE},
      {SensorId::kRepeaterDevice, 25, pb::SENSOR_DEVICE_CLASS_LQI,
       pb::SENSOR_DEVICE_PRODUCT_ID_REPEATER_DEVICE},
      // Pairs that no chip produces.
      {SensorId::kChildDevice, 0, pb::SENSOR_DEVICE_CLASS_UNKNOWN,
       pb::SENSOR_DEVICE_PRODUCT_ID_UNKNOWN},
      {SensorId::kTmp117, 8, pb::SENSOR_DEVICE_CLASS_UNKNOWN, pb::SENSOR_DEVICE_PRODUCT_ID_UNKNOWN},
      {SensorId::kOpt3001, 7, pb::SENSOR_DEVICE_CLASS_UNKNOWN,
       pb::SENSOR_DEVICE_PRODUCT_ID_UNKNOWN},
      {SensorId::kAds1115Pb36, 24, pb::SENSOR_DEVICE_CLASS_UNKNOWN,
       pb::SENSOR_DEVICE_PRODUCT_ID_UNKNOWN},
      {static_cast<SensorId>(9), 7, pb::SENSOR_DEVICE_CLASS_UNKNOWN,
       pb::SENSOR_DEVICE_PRODUCT_ID_UNKNOWN},
  };
  for (const SensorCase& c : cases) {
    // Adds the pair to the failure output, since the checks below are the same lines for every
    // row.
    SCOPED_TRACE(testing::Message()
                 << "sensor " << static_cast<unsigned int>(c.sensor_id) << ", type " << c.type);
    pb::SensorDataMessage message;
    // The value 1.0 plays no part in the result; a fresh message for each row keeps earlier
    // entries out of the count.
    AppendSensorDataToMessage({SensorData::Double(c.sensor_id, TypeOf(c.type), 1.0)}, message);
    // Each pair must give exactly one entry, be it data or an event, and the unknown pairs are no
    // exception. The choice below relies on it: without a data entry it reads events(0).
    ASSERT_EQ(message.data_size() + message.events_size(), 1);
    const pb::Sensor& sensor =
        message.data_size() == 1 ? message.data(0).sensor() : message.events(0).sensor();
    EXPECT_EQ(sensor.device_class(), c.device_class);
    EXPECT_EQ(sensor.product_id(), c.product_id);
    // The mapping leaves the endpoint address at zero for each of these pairs.
    EXPECT_EQ(sensor.endpoint_address(), 0U);
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
