// Correction entries from the database applied to a child device's proxies:
// accepted entries change later conversions, entries without value switch a
// chip's corrections off, and every rejected entry names its fault.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "device_gateway/devices/child_device.h"
#include "device_gateway/testing/log_lines.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;
namespace gp = gateway_protocol;

// The kind of value an entry carries, chosen apart from the value type it declares, so that a test
// can make the two disagree.
enum class Value { kNone, kBool, kUint, kSint, kDouble };

// Appends one entry to `config`, which owns it; the returned pointer is only for further changes.
// `number` is used with kDouble alone, as the other kinds carry fixed values. The declared type
// defaults to double even for entries without value, and the tests that switch corrections off use
// that default.
pb::SensorCorrectionConfig* AddEntry(pb::ChildDeviceSensorCorrectionConfig& config,
                                     pb::SensorDeviceProductId product,
                                     pb::SensorDeviceClass device_class, Value value,
                                     double number = 0.0,
                                     pb::SensorValueType type = pb::SENSOR_VALUE_TYPE_DOUBLE) {
  pb::SensorCorrectionConfig* entry = config.add_sensor_correction_configs();
  entry->mutable_sensor()->set_product_id(product);
  entry->mutable_sensor()->set_device_class(device_class);
  entry->set_value_type(type);
  switch (value) {
    case Value::kNone:
      break;
    case Value::kBool:
      entry->set_bool_value(true);
      break;
    case Value::kUint:
      entry->set_uint_value(1);
      break;
    case Value::kSint:
      entry->set_sint_value(-1);
      break;
    case Value::kDouble:
      entry->set_double_value(number);
      break;
  }
  return entry;
}

// The values that `hex` yields through the proxy of sensor `id`.
std::vector<double> Values(gp::ChildDeviceProxy& proxy, unsigned short id, const std::string& hex) {
  // Only id and value are filled in; the tests rely on the default event_id being the one that
  // yields measured values.
  gp::SensorRegister reg;
  reg.id = id;
  reg.value.assign(hex.begin(), hex.end());
  std::list<gp::SensorData> out;
  proxy.GetSensorProxy(static_cast<gp::SensorId>(id))->Convert(reg, out);
  std::vector<double> values;
  // double_value() reinterprets the stored bits, so this helper suits only sensors whose records
  // were built with SensorData::Double.
  for (const gp::SensorData& record : out) values.push_back(record.double_value());
  return values;
}

// Each group is a 16-bit field with its low byte first: 00FF is 0xFF00, or -256 when signed, and
// 0001 is 0x0100, or 256. The first group comes before the axes and is not part of the expected
// results.
constexpr const char* kAxes =
    "0000"
    "00FF"
    "0001"
    "0000";  // x -256, y 256, z 0
// The reading expected for 256 counts. The vectors are compared with ==, so the expected values
// must match the conversion to the last bit.
constexpr double kG = 9.78432;

// Two corrections on one chip first act on their own axes: y becomes kG + 0.5 and z becomes 0 -
// 1.0, while x stays as it was.
TEST(ChildDeviceCorrectionTest, AccelerationYCorrectionAndSwitchingOff) {
  gp::ChildDeviceProxy proxy;
  pb::ChildDeviceSensorCorrectionConfig config;
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343, pb::SENSOR_DEVICE_CLASS_ACCELERATION_Y,
           Value::kDouble, 0.5);
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343, pb::SENSOR_DEVICE_CLASS_ACCELERATION_Z,
           Value::kDouble, -1.0);
  ChildDevice::SetCorrectionConfig(proxy, config);
  EXPECT_EQ(Values(proxy, 1, kAxes), (std::vector<double>{-kG, kG + 0.5, -1.0}));

  pb::ChildDeviceSensorCorrectionConfig off;
  // The entry names only the x axis, yet the y and z corrections go as well: an entry without
  // value works on the whole chip.
  AddEntry(off, pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343, pb::SENSOR_DEVICE_CLASS_ACCELERATION_X,
           Value::kNone);
  ChildDevice::SetCorrectionConfig(proxy, off);
  EXPECT_EQ(Values(proxy, 1, kAxes), (std::vector<double>{-kG, kG, 0.0}));
}

TEST(ChildDeviceCorrectionTest, TemperatureCorrectionLowersTmp117) {
  gp::ChildDeviceProxy proxy;
  pb::ChildDeviceSensorCorrectionConfig config;
  config.set_serial_number("SERIAL-0000001");
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_TMP117, pb::SENSOR_DEVICE_CLASS_TEMPERATURE,
           Value::kDouble, -0.25);
  ChildDevice::SetCorrectionConfig(proxy, config);
  EXPECT_EQ(Values(proxy, 5, "800C"), std::vector<double>{24.75});
  EXPECT_EQ(Values(proxy, 3, "7C667C66"), (std::vector<double>{23.495, 44.041}));  // Si7021 not
}

// A config without entries is not a request to switch off: the correction set beforehand still
// turns 25.0 into 26.0.
TEST(ChildDeviceCorrectionTest, EmptyConfigChangesNothing) {
  gp::ChildDeviceProxy proxy;
  proxy.tmp117().SetCorrection(1.0);
  ChildDevice::SetCorrectionConfig(proxy, pb::ChildDeviceSensorCorrectionConfig());
  EXPECT_EQ(Values(proxy, 5, "800C"), std::vector<double>{26.0});
}

// All three chips start with a correction and only two are named. Raw 0 on the OPT3001 falls back
// from 1.0 to 0.0 lux and the Si7021 humidity from 46.041 to 44.041, while the TMP117 keeps its
// 26.0. The entries have an unknown class, which is accepted when there is no value.
TEST(ChildDeviceCorrectionTest, SwitchingOffKeepsOtherChips) {
  gp::ChildDeviceProxy proxy;
  proxy.opt3001().SetCorrection(1.0);
  proxy.si7021().SetHumidityCorrection(2.0);
  proxy.tmp117().SetCorrection(1.0);
  pb::ChildDeviceSensorCorrectionConfig config;
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_SI7021, pb::SENSOR_DEVICE_CLASS_UNKNOWN,
           Value::kNone);
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001, pb::SENSOR_DEVICE_CLASS_UNKNOWN,
           Value::kNone);
  ChildDevice::SetCorrectionConfig(proxy, config);
  EXPECT_EQ(Values(proxy, 2, "0000"), std::vector<double>{0.0});
  EXPECT_EQ(Values(proxy, 3, "7C667C66"), (std::vector<double>{23.495, 44.041}));
  EXPECT_EQ(Values(proxy, 5, "800C"), std::vector<double>{26.0});
}

TEST(ChildDeviceCorrectionTest, RejectedEntriesAreLoggedAndSkipped) {
  using pb::SensorDeviceClass;
  // Must exist before the config is applied, as the warnings are collected from it below.
  LogLines log;
  gp::ChildDeviceProxy proxy;
  pb::ChildDeviceSensorCorrectionConfig config;
  // The first two entries declare a type other than double. They are refused with a message that
  // has no number, even the second one, which carries no value.
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343, pb::SENSOR_DEVICE_CLASS_ACCELERATION_X,
           Value::kDouble, 1.0, pb::SENSOR_VALUE_TYPE_UINT);
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_SI7021, pb::SENSOR_DEVICE_CLASS_HUMIDITY,
           Value::kNone, 0.0, pb::SENSOR_VALUE_TYPE_BOOL);
  // The next three declare double but carry a uint, a bool and a negative sint; the number that
  // ends each warning tells which kind was found.
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001, pb::SENSOR_DEVICE_CLASS_ILLUMINANCE,
           Value::kUint);
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_SI7021, pb::SENSOR_DEVICE_CLASS_TEMPERATURE,
           Value::kBool);
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_TMP117, pb::SENSOR_DEVICE_CLASS_TEMPERATURE,
           Value::kSint);
  // From here four entries have a proper double but a class that the chip does not measure, one
  // for each chip that takes corrections.
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343, pb::SENSOR_DEVICE_CLASS_ILLUMINANCE,
           Value::kDouble, 1.0);
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001, pb::SENSOR_DEVICE_CLASS_TEMPERATURE,
           Value::kDouble, 1.0);
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_SI7021, pb::SENSOR_DEVICE_CLASS_ACCELERATION_X,
           Value::kDouble, 1.0);
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_TMP117, pb::SENSOR_DEVICE_CLASS_HUMIDITY,
           Value::kDouble, 1.0);
  // This chip has no correction at all, so a valid class and value still end as an unknown
  // configuration.
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_MRMS501A,
           pb::SENSOR_DEVICE_CLASS_MAGNETIC_FIELD_DETECTION, Value::kDouble, 1.0);
  // The sensor message is never created, so its product id reads as 0, the number in the last
  // expected warning.
  config.add_sensor_correction_configs()->set_double_value(1.0);  // no sensor
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36, pb::SENSOR_DEVICE_CLASS_TEMPERATURE,
           Value::kDouble, 1.0);  // silently ignored
  // Stands last on purpose: it takes effect only if none of the refused entries before it ends the
  // loop.
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_TMP117, pb::SENSOR_DEVICE_CLASS_TEMPERATURE,
           Value::kDouble, 0.5);  // still applies
  ChildDevice::SetCorrectionConfig(proxy, config);

  // The comparison covers order and count: thirteen entries give eleven warnings, since the
  // ignored one and the accepted one log nothing. Neighbouring literals without a comma between
  // them form a single string.
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "WARNING: acceleration sensor: correction value is invalid",
                            "WARNING: temperature/humidity sensor: correction value is invalid",
                            "WARNING: illuminance sensor: correction value is invalid type: 4",
                            "WARNING: temperature/humidity sensor: correction value is invalid "
                            "type: 3",
                            "WARNING: temperature sensor: correction value is invalid type: 5",
                            "WARNING: acceleration sensor: correction value is invalid class: 5",
                            "WARNING: illuminance sensor: correction value is invalid class: 6",
                            "WARNING: temperature/humidity sensor: correction value is invalid "
                            "class: 2",
                            "WARNING: temperature sensor: correction value is invalid class: 7",
                            "WARNING: unknown sensor configuration: 5",
                            "WARNING: unknown sensor configuration: 0",
                        }));
  // The refused corrections leave three chips at their plain readings; the TMP117 alone moves,
  // from 25.0 to 25.5.
  EXPECT_EQ(Values(proxy, 1, kAxes), (std::vector<double>{-kG, kG, 0.0}));
  EXPECT_EQ(Values(proxy, 2, "0000"), std::vector<double>{0.0});
  EXPECT_EQ(Values(proxy, 3, "7C667C66"), (std::vector<double>{23.495, 44.041}));
  EXPECT_EQ(Values(proxy, 5, "800C"), std::vector<double>{25.5});
}

// Goes through the device's own method instead of the one that takes a proxy. Raw 0 is 0.0 lux, so
// each slot shows the bare correction of 5.0, and a change that reached only one slot would fail
// one of the two checks.
TEST(ChildDeviceCorrectionTest, DeviceAppliesToBothSlots) {
  ChildDevice device(1);
  pb::ChildDeviceSensorCorrectionConfig config;
  AddEntry(config, pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001, pb::SENSOR_DEVICE_CLASS_ILLUMINANCE,
           Value::kDouble, 5.0);
  device.SetCorrectionConfig(config);
  EXPECT_EQ(Values(device.current_slot().proxy, 2, "0000"), std::vector<double>{5.0});
  EXPECT_EQ(Values(device.next_slot().proxy, 2, "0000"), std::vector<double>{5.0});
}

}  // namespace
}  // namespace tessaro_sensor_agent
