/*
 * Walks the records in order and sends each by its type to a message field, an event entry, a data
 * entry or nowhere. The sensor of an entry is named in two steps: the sensor id picks the chip,
 * then that chip's own function picks the device class from the type. A pair without a class loses
 * its product id too, but its entry is still added with its value. No state is kept between calls.
 */
#include "device_gateway/sinks/sensor_data_message_mapping.h"

#include <cstdint>

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;
using gateway_protocol::SensorData;
using gateway_protocol::SensorDataType;
using gateway_protocol::SensorId;

unsigned int CodeOf(SensorDataType type) { return static_cast<unsigned int>(type); }

// The battery alert is the one type with a class here; kRssi and kBatteryVoltage go to message
// fields in AppendRecord and need no sensor.
pb::SensorDeviceClass ClassOfChildDevice(SensorDataType type) {
  return type == SensorDataType::kBatteryAlertEvent ? pb::SENSOR_DEVICE_CLASS_CHILD_DEVICE
                                                    : pb::SENSOR_DEVICE_CLASS_UNKNOWN;
}

pb::SensorDeviceClass ClassOfAdxl343(SensorDataType type) {
  switch (type) {
    case SensorDataType::kAccelerationXAxisValue:
      return pb::SENSOR_DEVICE_CLASS_ACCELERATION_X;
    case SensorDataType::kAccelerationYAxisValue:
      return pb::SENSOR_DEVICE_CLASS_ACCELERATION_Y;
    case SensorDataType::kAccelerationZAxisValue:
      return pb::SENSOR_DEVICE_CLASS_ACCELERATION_Z;
    // These events carry no axis, so they share the general acceleration class instead of one of
    // the three axis classes.
    case SensorDataType::kSingleTapEvent:
    case SensorDataType::kFreeFallEvent:
      return pb::SENSOR_DEVICE_CLASS_ACCELERATION;
    default:
      return pb::SENSOR_DEVICE_CLASS_UNKNOWN;
  }
}

pb::SensorDeviceClass ClassOfOpt3001(SensorDataType type) {
  switch (type) {
    case SensorDataType::kIlluminanceValue:
    case SensorDataType::kHighIlluminanceDetectionEvent:
    case SensorDataType::kLowIlluminanceDetectionEvent:
      return pb::SENSOR_DEVICE_CLASS_ILLUMINANCE;
    default:
      return pb::SENSOR_DEVICE_CLASS_UNKNOWN;
  }
}

pb::SensorDeviceClass ClassOfSi7021(SensorDataType type) {
  switch (type) {
    case SensorDataType::kTemperatureValue:
      return pb::SENSOR_DEVICE_CLASS_TEMPERATURE;
    case SensorDataType::kHumidityValue:
      return pb::SENSOR_DEVICE_CLASS_HUMIDITY;
    default:
      return pb::SENSOR_DEVICE_CLASS_UNKNOWN;
  }
}

pb::SensorDeviceClass ClassOfMrms501a(SensorDataType type) {
  switch (type) {
    case SensorDataType::kMagneticFieldDetectionValue:
    case SensorDataType::kMagneticFieldDetectionEvent:
      return pb::SENSOR_DEVICE_CLASS_MAGNETIC_FIELD_DETECTION;
    default:
      return pb::SENSOR_DEVICE_CLASS_UNKNOWN;
  }
}

pb::SensorDeviceClass ClassOfTmp117(SensorDataType type) {
  return type == SensorDataType::kTemperatureValue ? pb::SENSOR_DEVICE_CLASS_TEMPERATURE
                                                   : pb::SENSOR_DEVICE_CLASS_UNKNOWN;
}

pb::SensorDeviceClass ClassOfAds1115Pb36(SensorDataType type) {
  const unsigned int code = CodeOf(type);
  if (type == SensorDataType::kTemperatureValue) {
    return pb::SENSOR_DEVICE_CLASS_TEMPERATURE;
  }
  // The offset from the first adjustment is carried over to the class:
  // kTemperatureAdjustment3Value is 2 past the first, so it gives the class 2 past ADJUSTMENT_1.
  // This holds only while the eight values are consecutive and in the same order in both enums.
  if (code >= CodeOf(SensorDataType::kTemperatureAdjustment1Value) &&
      code <= CodeOf(SensorDataType::kTemperatureAdjustment8Value)) {
    return static_cast<pb::SensorDeviceClass>(
        pb::SENSOR_DEVICE_CLASS_TEMPERATURE_ADJUSTMENT_1 +
        (code - CodeOf(SensorDataType::kTemperatureAdjustment1Value)));
  }
  return pb::SENSOR_DEVICE_CLASS_UNKNOWN;
}

// These two types pass through AppendRecord's switch and become data entries, unlike kRssi, which
// sets the message's own field.
pb::SensorDeviceClass ClassOfRepeaterDevice(SensorDataType type) {
  switch (type) {
    case SensorDataType::kRepeaterRssi:
      return pb::SENSOR_DEVICE_CLASS_RSSI;
    case SensorDataType::kRepeaterLqi:
      return pb::SENSOR_DEVICE_CLASS_LQI;
    default:
      return pb::SENSOR_DEVICE_CLASS_UNKNOWN;
  }
}

// Each chip's product id with the function that names the class of its
// records.
struct ChipClasses {
  pb::SensorDeviceProductId product_id;
  // Call it only after ChipClassesOf has returned true; until then it may be null.
  pb::SensorDeviceClass (*class_of)(SensorDataType);
};

// On false, chip is left as the caller set it. The switch has no default label, so a compiler can
// warn when a new SensorId has no case; an id outside the enum falls through to false.
bool ChipClassesOf(SensorId sensor_id, ChipClasses& chip) {
  switch (sensor_id) {
    case SensorId::kChildDevice:
      chip = {pb::SENSOR_DEVICE_PRODUCT_ID_CHILD_DEVICE, &ClassOfChildDevice};
      return true;
    case SensorId::kAdxl343:
      chip = {pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343, &ClassOfAdxl343};
      return true;
    case SensorId::kOpt3001:
      chip = {pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001, &ClassOfOpt3001};
      return true;
    case SensorId::kSi7021:
      chip = {pb::SENSOR_DEVICE_PRODUCT_ID_SI7021, &ClassOfSi7021};
      return true;
    case SensorId::kMrms501a:
      chip = {pb::SENSOR_DEVICE_PRODUCT_ID_MRMS501A, &ClassOfMrms501a};
      return true;
    case SensorId::kTmp117:
      chip = {pb::SENSOR_DEVICE_PRODUCT_ID_TMP117, &ClassOfTmp117};
      return true;
    case SensorId::kAds1115Pb36:
      chip = {pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36, &ClassOfAds1115Pb36};
      return true;
    case SensorId::kRepeaterDevice:
      chip = {pb::SENSOR_DEVICE_PRODUCT_ID_REPEATER_DEVICE, &ClassOfRepeaterDevice};
      return true;
  }
  return false;
}

void AddData(const SensorData& record, pb::SensorDataMessage& message) {
  pb::SensorData* data = message.add_data();
  SetSensorOfRecord(record.sensor_id(), record.type(), *data->mutable_sensor());
  // An unknown type keeps its value as an unsigned integer, while every other type is sent as a
  // double; value_type tells the reader which field is set.
  if (record.type() == SensorDataType::kUnknown) {
    data->set_value_type(pb::SENSOR_VALUE_TYPE_UINT);
    data->set_uint_value(record.uint_value());
  } else {
    data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
    data->set_double_value(record.double_value());
  }
}

void AddEvent(const SensorData& record, pb::SensorEventType type, bool detection,
              pb::SensorDataMessage& message) {
  pb::SensorEvent* event = message.add_events();
  SetSensorOfRecord(record.sensor_id(), record.type(), *event->mutable_sensor());
  event->set_type(type);
  // A detection event is added for both outcomes: a value of 0.0 gives detected = false, any other
  // value true. Without detection the record's value is not passed on.
  if (detection) {
    event->set_value_type(pb::SENSOR_EVENT_VALUE_TYPE_DETECTION);
    event->mutable_detection_event_value()->set_detected(record.double_value() != 0.0);
  } else {
    event->set_value_type(pb::SENSOR_EVENT_VALUE_TYPE_NONE);
  }
}

void AppendRecord(const SensorData& record, pb::SensorDataMessage& message) {
  switch (record.type()) {
    // This field and the battery voltage are overwritten, so the last such record in the list
    // wins. An int_value of -70 becomes 4294967226 as unsigned and -70 again in the signed field.
    case SensorDataType::kRssi:
      // Kept modulo 2^32, like the 32-bit field on the wire.
      message.set_rssi(static_cast<std::int32_t>(static_cast<std::uint32_t>(record.int_value())));
      return;
    case SensorDataType::kBatteryVoltage:
      message.set_battery_voltage(record.double_value());
      return;
    case SensorDataType::kBatteryAlertEvent:
      AddEvent(record, pb::SENSOR_EVENT_TYPE_BATTERY_ALERT, false, message);
      return;
    case SensorDataType::kSingleTapEvent:
      AddEvent(record, pb::SENSOR_EVENT_TYPE_SINGLE_TAP, false, message);
      return;
    case SensorDataType::kFreeFallEvent:
      AddEvent(record, pb::SENSOR_EVENT_TYPE_FREE_FALL, false, message);
      return;
    case SensorDataType::kHighIlluminanceDetectionEvent:
      AddEvent(record, pb::SENSOR_EVENT_TYPE_HIGH_ILLUMINANCE_DETECTION, true, message);
      return;
    case SensorDataType::kLowIlluminanceDetectionEvent:
      AddEvent(record, pb::SENSOR_EVENT_TYPE_LOW_ILLUMINANCE_DETECTION, true, message);
      return;
    case SensorDataType::kMagneticFieldDetectionEvent:
      AddEvent(record, pb::SENSOR_EVENT_TYPE_MAGNETIC_FIELD_DETECTION, true, message);
      return;
    default:
      break;
  }
  // One upper bound is enough, because the switch has already returned for 1, 2 and 10 to 15. Type
  // 26 fails the test and is dropped without an entry. A new type above kRepeaterLqi needs a case
  // or a higher bound to be sent.
  if (CodeOf(record.type()) <= CodeOf(SensorDataType::kRepeaterLqi)) {
    AddData(record, message);  // 0, 3 to 9, 16 to 25
  }
}

}  // namespace

void SetSensorOfRecord(SensorId sensor_id, SensorDataType type, pb::Sensor& sensor) {
  ChipClasses chip{pb::SENSOR_DEVICE_PRODUCT_ID_UNKNOWN, nullptr};
  pb::SensorDeviceClass device_class = pb::SENSOR_DEVICE_CLASS_UNKNOWN;
  // An unlisted sensor id skips the call, so the null class_of is never used and the class stays
  // unknown.
  if (ChipClassesOf(sensor_id, chip)) {
    device_class = chip.class_of(type);
  }
  sensor.set_device_class(device_class);
  // The product follows the class, not just the chip: kTmp117 with kHumidityValue finds its chip
  // but no class, so both are set to unknown.
  sensor.set_product_id(device_class == pb::SENSOR_DEVICE_CLASS_UNKNOWN
                            ? pb::SENSOR_DEVICE_PRODUCT_ID_UNKNOWN
                            : chip.product_id);
  sensor.set_endpoint_address(0);
}

void AppendSensorDataToMessage(const std::list<SensorData>& records,
                               pb::SensorDataMessage& message) {
  // Entries are added to those already in the message, so a second call with the same records
  // would duplicate them. An empty list changes nothing.
  for (const SensorData& record : records) {
    AppendRecord(record, message);
  }
}

}  // namespace tessaro_sensor_agent
