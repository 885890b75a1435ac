// `history`: the readings the database service stored, read back through
// ExecuteSQL and printed oldest first as lines or JSON.
#include <cmath>
#include <limits>

#include "sensorctl/tests/sensorctl_fixture.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

using ::testing::HasSubstr;

// Leaves the feature unset and the battery voltage NaN, so a plain reading prints neither a
// bracketed feature nor a battery. In JSON the two appear as "none" and null.
pb::SensorDataMessage Reading(const std::string& serial_number, std::int64_t timestamp,
                              double temperature) {
  pb::SensorDataMessage message;
  message.set_serial_number(serial_number);
  message.set_child_number(5);
  message.set_timestamp(timestamp);
  message.set_rssi(-61);
  message.set_battery_voltage(std::nan(""));
  pb::SensorData* data = message.add_data();
  data->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
  data->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_TMP117);
  data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  data->set_double_value(temperature);
  return message;
}

class HistoryCommandTest : public SensorctlTest {
 protected:
  // Readings of 2024 are older than the default retention.
  HistoryCommandTest() : SensorctlTest({"--sensor-data-max-age=3000000000"}) {}
  // `history` needs no agent, so only the database service is started.
  void SetUp() override { StartDatabase(); }
};

TEST_F(HistoryCommandTest, PrintsTheNewestReadingsOldestFirst) {
  // Stored in the order 12:01, 12:00, 12:02, so the order of arrival differs from the order of
  // measurement, which is the one that counts for both --limit and the output.
  StoreReading(Reading("SN0005", 1714564860, 21.5));
  StoreReading(Reading("SN0005", 1714564800, 21.0));  // uploaded late, measured earlier
  StoreReading(Reading("SN0006", 1714564830, 30.0));  // another device
  pb::SensorDataMessage full = Reading("SN0005", 1714564920, 22.0);
  full.set_feature(pb::SENSOR_DATA_FEATURE_LOGGER_DATA);
  full.set_battery_voltage(3.02);
  pb::SensorData* illuminance = full.add_data();
  illuminance->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_ILLUMINANCE);
  illuminance->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001);
  illuminance->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  // Infinity is a value and is printed as inf, unlike a NaN battery voltage, which is left out.
  illuminance->set_double_value(std::numeric_limits<double>::infinity());
  // Has no sensor, so the quantity is printed as unknown, with no unit. The value is the largest
  // 64-bit number, 18446744073709551615, which would come out wrong if it passed through a double
  // or a signed integer.
  pb::SensorData* raw = full.add_data();
  raw->set_value_type(pb::SENSOR_VALUE_TYPE_UINT);
  raw->set_uint_value(0xFFFFFFFFFFFFFFFFull);
  pb::SensorEvent* event = full.add_events();
  event->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001);
  event->set_type(pb::SENSOR_EVENT_TYPE_HIGH_ILLUMINANCE_DETECTION);
  event->set_value_type(pb::SENSOR_EVENT_VALUE_TYPE_DETECTION);
  event->mutable_detection_event_value()->set_detected(true);
  StoreReading(full);

  // The limit keeps the newest two of the device's three readings, 12:01 and 12:02, and these are
  // then printed in rising order. A limit applied to the rising order would have kept 12:00
  // instead.
  const ToolResult result = Run({"history", "SN0005", "--limit=2"});
  ASSERT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(result.output,
            "2024-05-01 12:01:00 child 5 SN0005: temperature(tmp117)=21.5 °C, rssi=-61 dBm\n"
            "2024-05-01 12:02:00 child 5 SN0005 [logger data]: temperature(tmp117)=22 °C, "
            "illuminance=inf lx, unknown=18446744073709551615, battery=3.02 V, rssi=-61 dBm; "
            "events: high-illuminance-detection detected=true\n");

  // Both bounds name the same second, one as a date and one as a Unix time, so the single reading
  // at 1714564800 is found only if both are inclusive.
  const ToolResult since =
      Run({"history", "SN0005", "--since=2024-05-01 12:00:00", "--until=1714564800", "--json"});
  ASSERT_EQ(since.status, 0) << since.error;
  EXPECT_EQ(
      since.output,
      "{\"timestamp\":1714564800,\"time\":\"2024-05-01 12:00:00\",\"serial_number\":\"SN0005\","
      "\"child_number\":5,\"node_type\":\"sensor\",\"repeater_child_number\":0,"
      "\"feature\":\"none\",\"rssi\":-61,\"battery_voltage\":null,\"data\":[{\"product\":"
      "\"tmp117\",\"quantity\":\"temperature\",\"value\":21.0,\"unit\":\"°C\"}],\"events\":[]}\n");
}

TEST_F(HistoryCommandTest, SerialNumbersAreBoundNotSpliced) {
  // There has to be a stored reading, or a condition that is true for every row would print
  // nothing and go unnoticed.
  StoreReading(Reading("SN0005", 1714564800, 21.0));
  // The quotes must stay part of the serial number that is looked up. If they ended the text
  // inside the SQL statement, the OR would match every row and SN0005's reading would be printed.
  const ToolResult result = Run({"history", "x' OR '1'='1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.error, HasSubstr("unknown child device 'x' OR '1'='1'"));
  EXPECT_EQ(result.output, "");
}

TEST_F(HistoryCommandTest, KnownDeviceWithoutReadingsIsNoFailure) {
  // Makes the serial number known without storing a reading, which separates this case from the
  // unknown device above: status 0 and a message on the error output.
  AddChildDevice(5, "SN0005");
  const ToolResult result = Run({"history", "SN0005"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.error, HasSubstr("SN0005: no readings stored"));
  // A limit below 1 and a time that cannot be parsed are errors of the command line, hence status
  // 2 even though the device is known.
  const ToolResult bad = Run({"history", "SN0005", "--limit=0"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.error, HasSubstr("limit '0' is out of range 1 to 1000"));
  EXPECT_EQ(Run({"history", "SN0005", "--since=yesterday"}).status, 2);
}

}  // namespace
}  // namespace tessaro_sensor_agent::sensorctl
