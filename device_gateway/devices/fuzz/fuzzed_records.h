// Fuzz helpers: database records and payloads built from fuzzer input, with
// enum values both inside and outside their enums (proto3 keeps unknown
// numbers), and a DatabaseRecordWriter that writes nothing.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database_service.pb.h"
#include "device_gateway/devices/database_record_writer.h"

namespace tessaro_sensor_agent::fuzz {

namespace pb = tessaro_sensor_grpc_service;

// Aborts so that the fuzzer records the input as a crash; unlike assert, it also works in builds
// with NDEBUG.
inline void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// Mostly a small number near the enum's values, now and then any int.
inline int EnumNumber(FuzzedDataProvider& in, int largest) {
  // One draw in eight takes this branch. Once the input is used up the draw gives 0, and the
  // result is then the smallest int.
  if (in.ConsumeIntegralInRange(0, 7) == 0) return in.ConsumeIntegral<int>();
  // With largest 2 the range is -1 to 4, which covers the enum's values and a few numbers on
  // either side.
  return in.ConsumeIntegralInRange(-1, largest + 2);
}

// A configuration without register text.
inline pb::ChildDeviceConfig ConfigFrom(FuzzedDataProvider& in, unsigned int child_number) {
  pb::ChildDeviceConfig config;
  config.set_child_number(child_number);
  // The narrow range makes small intervals frequent; the full range adds values up to the 32-bit
  // maximum.
  config.set_interval_of_measurement(in.ConsumeBool() ? in.ConsumeIntegral<std::uint32_t>()
                                                      : in.ConsumeIntegralInRange(0U, 12000U));
  config.set_tx_power_level(static_cast<pb::TxPowerLevel>(EnumNumber(in, 2)));
  config.set_disable_periodic_measurement(in.ConsumeBool());
  const int events = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < events; ++i) {
    // Each event is drawn on its own, so the list may hold duplicates and contradictory choices.
    config.add_event_configs(static_cast<pb::SensorEventConfig>(EnumNumber(in, 10)));
  }
  return config;
}

// Correction entries of every kind for `serial_number`.
inline pb::ChildDeviceSensorCorrectionConfig CorrectionFrom(FuzzedDataProvider& in,
                                                            const std::string& serial_number) {
  pb::ChildDeviceSensorCorrectionConfig config;
  config.set_serial_number(serial_number);
  const int entries = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < entries; ++i) {
    pb::SensorCorrectionConfig* entry = config.add_sensor_correction_configs();
    // The mutable accessor creates the sensor message, so it is called only inside this branch;
    // otherwise no entry could lack a sensor.
    if (in.ConsumeBool()) {
      entry->mutable_sensor()->set_device_class(
          static_cast<pb::SensorDeviceClass>(EnumNumber(in, 19)));
      entry->mutable_sensor()->set_product_id(
          static_cast<pb::SensorDeviceProductId>(EnumNumber(in, 8)));
    }
    // Drawn independently of the value below, so the declared type and the value's kind can
    // disagree, or a type can come with no value.
    entry->set_value_type(static_cast<pb::SensorValueType>(EnumNumber(in, 3)));
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0:
        break;  // no value
      case 1:
        entry->set_bool_value(in.ConsumeBool());
        break;
      case 2:
        entry->set_uint_value(in.ConsumeIntegral<std::uint64_t>());
        break;
      case 3:
        entry->set_sint_value(in.ConsumeIntegral<std::int64_t>());
        break;
      default:
        // Reached for draw 4. The provider picks between the lowest and highest finite double, so
        // infinities and NaN do not occur.
        entry->set_double_value(in.ConsumeFloatingPoint<double>());
        break;
    }
  }
  return config;
}

// Lets the set's acceptance paths run without a database service; as the calls keep nothing, no
// device reference outlives the set's lock.
class NullRecordWriter final : public DatabaseRecordWriter {
 public:
  void SetPlatformDevice(const std::string&) override {}
  void SetParentDevice(const gateway_protocol::ParentDeviceInfoPayload&) override {}
  void SetChildDevice(const gateway_protocol::ChildDeviceJoinedPayload&, bool) override {}
  void SetCurrentChildDeviceConfig(const ChildDevice&) override {}
};

}  // namespace tessaro_sensor_agent::fuzz
