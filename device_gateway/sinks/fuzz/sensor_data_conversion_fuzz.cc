// Fuzz target: ChildDeviceSet::Convert of arbitrary sensor-data payloads
// for joined children of every chip, each with a configuration (events and
// register text from the input) and with corrections applied, and the
// mapping of the converted records into a SensorDataMessage.
//
// Input, through FuzzedDataProvider: up to four children (child number,
// node ID, node type, configuration, corrections), then payloads until the
// input ends. Register values are hexadecimal text as the line decoder
// hands them over (even length, either case).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/devices/fuzz/fuzzed_records.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/sensor_data_payload.h"
#include "device_gateway/sinks/sensor_data_message_mapping.h"

namespace tessaro_sensor_agent::fuzz {
namespace {

namespace gp = gateway_protocol;

// Node IDs come from a small range, so that payloads find joined children.
constexpr unsigned char kLargestNodeId = 7;

std::string SerialNumberOf(unsigned int index) { return "FUZZCHILD0000" + std::to_string(index); }

// A register of a chip (now and then of any id) with a value of whole
// bytes in hexadecimal text.
gp::SensorRegister RegisterFrom(FuzzedDataProvider& in) {
  static constexpr unsigned short kIds[] = {0, 1, 2, 3, 4, 5, 6, 0xFFE};
  gp::SensorRegister reg;
  reg.id = in.ConsumeBool()
               ? in.ConsumeIntegral<unsigned short>()
               : static_cast<unsigned short>(in.PickValueInArray(kIds) |
                                             (in.ConsumeIntegral<unsigned char>() & 0xF0) << 8);
  reg.event_id = in.ConsumeBool() ? in.ConsumeIntegral<unsigned char>()
                                  : in.ConsumeIntegralInRange<unsigned char>(0, 3);
  const std::size_t bytes = in.ConsumeIntegralInRange<std::size_t>(0, 127);
  const bool lower_case = in.ConsumeBool();
  const char* digits = lower_case ? "0123456789abcdef" : "0123456789ABCDEF";
  for (const unsigned char byte : in.ConsumeBytes<unsigned char>(bytes)) {
    reg.value.push_back(digits[byte >> 4]);
    reg.value.push_back(digits[byte & 0x0F]);
  }
  return reg;
}

void AddChild(FuzzedDataProvider& in, ChildDeviceSet& set, unsigned int index) {
  const unsigned char child_number = in.ConsumeIntegralInRange<unsigned char>(1, 8);
  pb::ChildDeviceConfig config = ConfigFrom(in, child_number);
  config.set_sensor_register_config(in.ConsumeRandomLengthString(64));
  set.AddInitialConfig(config);
  // The child accepts it: it becomes the configuration that converts.
  NullRecordWriter writer;
  const unsigned int config_id = static_cast<unsigned int>(child_number) << 16 | 1U;
  set.AcceptConfig(gp::ChildDeviceAcceptedConfigPayload{config_id, 0}, writer);

  gp::ChildDeviceJoinedPayload joined;
  joined.node_id = in.ConsumeIntegralInRange<unsigned char>(0, kLargestNodeId);
  joined.child_number = child_number;
  joined.serial_number = SerialNumberOf(index);
  joined.node_type = in.ConsumeBool() ? gp::NodeType::kRepeater : gp::NodeType::kSensor;
  joined.repeater_child_number = in.ConsumeIntegral<unsigned char>();
  set.Join(joined);

  if (in.ConsumeBool()) {
    set.SetSensorCorrectionConfig(std::make_shared<const pb::ChildDeviceSensorCorrectionConfig>(
        CorrectionFrom(in, joined.serial_number)));
  }
}

void ConvertPayload(FuzzedDataProvider& in, ChildDeviceSet& set) {
  gp::SensorDataPayload payload;
  payload.node_id = in.ConsumeIntegralInRange<unsigned char>(0, kLargestNodeId);
  payload.flags = in.ConsumeIntegral<unsigned char>();
  payload.unix_time = in.ConsumeIntegral<long long>();
  const int registers = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < registers; ++i) payload.registers.push_back(RegisterFrom(in));

  std::string serial_number;
  unsigned char child_number = 0;
  gp::NodeType node_type = gp::NodeType::kSensor;
  unsigned char repeater_child_number = 0;
  std::list<gp::SensorData> records;
  try {
    set.Convert(payload, serial_number, child_number, node_type, repeater_child_number, records);
  } catch (const gp::Error&) {
    // A register that its chip cannot convert: the reading loses it.
  }
  tessaro_sensor_grpc_service::SensorDataMessage message;
  AppendSensorDataToMessage(records, message);
}

}  // namespace
}  // namespace tessaro_sensor_agent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro_sensor_agent;
  using namespace tessaro_sensor_agent::fuzz;
  FuzzedDataProvider in(data, size);
  ChildDeviceSet set;
  const unsigned int children = in.ConsumeIntegralInRange(1U, 4U);
  for (unsigned int i = 0; i < children; ++i) AddChild(in, set, i);
  while (in.remaining_bytes() > 0) ConvertPayload(in, set);
  return 0;
}
