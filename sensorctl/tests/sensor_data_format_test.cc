// The monitor's and the history's two output shapes, for messages of every
// kind: quantities with units, the chip of a temperature, repeaters, missing
// rssi and battery, events with and without detection, and texts that would
// break a line or a JSON object.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "sensor_data_json/sensor_data_json_format.h"
#include "sensorctl/sensor_data_line_format.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// Holds builders and no message of its own: a test starts from Message(), adds readings and
// events, then compares the formatter's whole text, so one changed separator or unit fails it.
class SensorDataFormatTest : public ::testing::Test {
 protected:
  // The expected texts hold a wall-clock time, so the zone is pinned: in UTC, 1714564800 reads
  // 2024-05-01 12:00:00. tzset makes the C library take up the changed TZ at once.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  static pb::SensorDataMessage Message() {
    pb::SensorDataMessage message;
    message.set_serial_number("SN0007");
    message.set_child_number(7);
    message.set_timestamp(1714564800);
    // The smallest int32 and NaN mark a missing rssi and battery voltage. The line format then
    // leaves both out and JSON writes null; a real rssi such as -70 is printed.
    message.set_rssi(std::numeric_limits<std::int32_t>::min());
    message.set_battery_voltage(std::nan(""));
    return message;
  }

  static void AddDouble(pb::SensorDataMessage& message, pb::SensorDeviceProductId product,
                        pb::SensorDeviceClass device_class, double value) {
    pb::SensorData* data = message.add_data();
    data->mutable_sensor()->set_product_id(product);
    data->mutable_sensor()->set_device_class(device_class);
    data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
    data->set_double_value(value);
  }

  // An empty `detected` leaves the detection value unset, which is not the same as false:
  // battery-alert prints bare, while low-illuminance-detection prints detected=false.
  static void AddEvent(pb::SensorDataMessage& message, pb::SensorEventType type,
                       std::optional<bool> detected) {
    pb::SensorEvent* event = message.add_events();
    event->set_type(type);
    if (detected) event->mutable_detection_event_value()->set_detected(*detected);
  }
};

TEST_F(SensorDataFormatTest, LineNamesEveryQuantityWithItsUnit) {
  pb::SensorDataMessage message = Message();
  // The chip is named for a temperature and not for other quantities: the humidity from the same
  // SI7021 below appears without it.
  AddDouble(message, pb::SENSOR_DEVICE_PRODUCT_ID_SI7021, pb::SENSOR_DEVICE_CLASS_TEMPERATURE,
            23.495);
  AddDouble(message, pb::SENSOR_DEVICE_PRODUCT_ID_SI7021, pb::SENSOR_DEVICE_CLASS_HUMIDITY, 44.041);
  AddDouble(message, pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001, pb::SENSOR_DEVICE_CLASS_ILLUMINANCE,
            83865.6);
  // In the line a whole double loses its fraction: 0.0 prints as 0 and 1234.0 as 1234. JSON keeps
  // it, as the repeater test shows with -48.0.
  AddDouble(message, pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343, pb::SENSOR_DEVICE_CLASS_ACCELERATION_Z,
            0.0);
  AddDouble(message, pb::SENSOR_DEVICE_PRODUCT_ID_MRMS501A,
            pb::SENSOR_DEVICE_CLASS_MAGNETIC_FIELD_DETECTION, 1.0);
  AddDouble(message, pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36,
            pb::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_2, 1234.0);
  // Neither sensor nor value type is set here or on the next reading. The quantity then reads
  // unknown, yet the value still prints in its own type, true and -5.
  pb::SensorData* flag = message.add_data();
  flag->set_bool_value(true);
  pb::SensorData* signed_value = message.add_data();
  signed_value->set_sint_value(-5);
  AddEvent(message, pb::SENSOR_EVENT_TYPE_BATTERY_ALERT, std::nullopt);
  AddEvent(message, pb::SENSOR_EVENT_TYPE_LOW_ILLUMINANCE_DETECTION, false);
  AddEvent(message, pb::SENSOR_EVENT_TYPE_MAGNETIC_FIELD_DETECTION, true);
  // Child detection has wording of its own: true reads "child online", not "detected=true".
  AddEvent(message, pb::SENSOR_EVENT_TYPE_CHILD_DETECTION, true);
  // A number without a name in the enum must stay visible, so it prints as unknown(42) rather than
  // being dropped.
  AddEvent(message, static_cast<pb::SensorEventType>(42), std::nullopt);
  EXPECT_EQ(FormatSensorDataLine(message),
            "2024-05-01 12:00:00 child 7 SN0007: temperature(si7021)=23.495 °C, "
            "humidity=44.041 %RH, illuminance=83865.6 lx, acceleration-z=0 m/s², "
            "magnetic-field-detection=1, temperature-adjustment-2=1234, unknown=true, unknown=-5; "
            "events: battery-alert, low-illuminance-detection detected=false, "
            "magnetic-field-detection detected=true, child online, unknown(42)");
}

// A repeater's reading carries the rssi of the link it relays over and the
// reading's own rssi: the two carry different names in both shapes.
TEST_F(SensorDataFormatTest, LineOfARepeaterAndOfAnEmptyMessage) {
  pb::SensorDataMessage repeater = Message();
  repeater.set_node_type(pb::NODE_TYPE_REPEATER);
  repeater.set_rssi(-70);
  // Puts the [adjustment] tag after the serial number. Message() sets no feature, so the other
  // lines carry no tag and JSON says "none".
  repeater.set_feature(pb::SENSOR_DATA_FEATURE_ADJUSTMENT);
  // An rssi or lqi that arrives as a reading gets the prefix link-. The message's own rssi, set
  // above, comes after the readings under the plain name.
  AddDouble(repeater, pb::SENSOR_DEVICE_PRODUCT_ID_REPEATER_DEVICE, pb::SENSOR_DEVICE_CLASS_RSSI,
            -48);
  AddDouble(repeater, pb::SENSOR_DEVICE_PRODUCT_ID_REPEATER_DEVICE, pb::SENSOR_DEVICE_CLASS_LQI,
            200);
  EXPECT_EQ(FormatSensorDataLine(repeater),
            "2024-05-01 12:00:00 child 7 SN0007 (repeater) [adjustment]: link-rssi=-48 dBm, "
            "link-lqi=200, rssi=-70 dBm");
  const std::string json = FormatSensorDataJson(repeater);
  // The comma belongs to the match: without it, -700 would pass for -70.
  EXPECT_NE(json.find("\"rssi\":-70,"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"product\":\"repeater-device\",\"quantity\":\"link-rssi\",\"value\":-48.0,"
                      "\"unit\":\"dBm\"}"),
            std::string::npos)
      << json;

  pb::SensorDataMessage empty = Message();
  // A raw newline would split one message over two output lines, so the line format puts a
  // question mark in its place. With neither readings nor events the text ends in "no values".
  empty.set_serial_number("SN\n0007");
  EXPECT_EQ(FormatSensorDataLine(empty), "2024-05-01 12:00:00 child 7 SN?0007: no values");
}

TEST_F(SensorDataFormatTest, JsonEscapesTextsAndNullsWhatJsonCannotCarry) {
  pb::SensorDataMessage message = Message();
  message.set_serial_number("S\"N\\0\x01");
  // JSON has no infinity. The value turns into null, but the entry stays with its product,
  // quantity and unit.
  AddDouble(message, pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001, pb::SENSOR_DEVICE_CLASS_ILLUMINANCE,
            std::numeric_limits<double>::infinity());
  AddDouble(message, pb::SENSOR_DEVICE_PRODUCT_ID_TMP117, pb::SENSOR_DEVICE_CLASS_TEMPERATURE, 0.1);
  pb::SensorData* wide = message.add_data();
  // The largest uint64 shows that integers don't pass through a double, which would round it to
  // 18446744073709551616.
  wide->set_uint_value(18446744073709551615ull);
  AddEvent(message, pb::SENSOR_EVENT_TYPE_FREE_FALL, std::nullopt);
  // Comparing the whole object also pins the order of the keys. The event without a detection
  // value has no key for it.
  EXPECT_EQ(FormatSensorDataJson(message),
            "{\"timestamp\":1714564800,\"time\":\"2024-05-01 12:00:00\","
            "\"serial_number\":\"S\\\"N\\\\0\\u0001\",\"child_number\":7,\"node_type\":\"sensor\","
            "\"repeater_child_number\":0,\"feature\":\"none\",\"rssi\":null,"
            "\"battery_voltage\":null,\"data\":["
            "{\"product\":\"opt3001\",\"quantity\":\"illuminance\",\"value\":null,\"unit\":\"lx\"},"
            "{\"product\":\"tmp117\",\"quantity\":\"temperature\",\"value\":0.1,\"unit\":\"°C\"},"
            "{\"product\":\"unknown\",\"quantity\":\"unknown\",\"value\":18446744073709551615,"
            "\"unit\":\"\"}],\"events\":[{\"product\":\"unknown\",\"type\":\"free-fall\"}]}");
}

TEST_F(SensorDataFormatTest, JsonIsValidWhateverBytesTheSerialNumberHolds) {
  // `read_back` differs from the input where the bytes are not UTF-8: each bad byte turns into
  // U+FFFD (EF BF BD), so the three bytes of a surrogate give three of them. The first case passes
  // its length, 6, because it starts with a NUL that would otherwise end the string. In the last
  // case the literal is split before the C, which would otherwise be read as another digit of the
  // hex escape.
  const struct {
    std::string serial_number;
    std::string read_back;
  } cases[] = {
      {std::string("\0\x1f\x7f\b\"\\", 6), std::string("\0\x1f\x7f\b\"\\", 6)},
      {"SN\xFF\xC3", "SN\xEF\xBF\xBD\xEF\xBF\xBD"},              // invalid, cut short
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xC2\xB0"
       "C \xF0\x9F\x98\x80",
       "\xC2\xB0"
       "C \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    pb::SensorDataMessage message = Message();
    message.set_serial_number(c.serial_number);
    const std::string line = FormatSensorDataJson(message);
    // accept reports bad JSON as false, where parse below would throw, so the assertion comes
    // first and shows the offending text.
    ASSERT_TRUE(nlohmann::json::accept(line)) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(line)["serial_number"], c.read_back);
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::sensorctl
