// Fuzz target: register-configuration texts as the database service stores
// them, through the register list decoder and ChildDevice::SetNextConfig
// (via the ChildDeviceSet, as the agent takes a configuration), with any
// interval, tx power level and event configuration values.
//
// Input: the register text first; the configuration's numbers are taken
// from the end of the input.
// Checked besides the sanitizers: a decoded register list encodes again and
// decodes to the same registers; every configuration, whatever its text,
// gives a reply that the parent device can be sent, with the seven
// registers of the whole configuration, before and after it became current.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/devices/fuzz/fuzzed_records.h"
#include "device_gateway/gateway_protocol/agent_payloads.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent::fuzz {
namespace {

namespace gp = gateway_protocol;

// The configuration of one child: its own register and six chips.
constexpr std::size_t kConfigurationRegisters = 7;

// What the register list decoder takes, it gives back through the encoder.
void CheckRegisterListRoundTrip(const std::string& text) {
  std::list<gp::SensorRegister> registers;
  unsigned int pos = 0;
  try {
    gp::ReadData(text, pos, registers);
  } catch (const gp::Error&) {
    return;
  }
  Require(pos <= text.size(), "the decoder read past the text");
  std::string encoded;
  gp::WriteData(encoded, registers);  // a decoded list always fits
  std::list<gp::SensorRegister> again;
  unsigned int again_pos = 0;
  gp::ReadData(encoded, again_pos, again);
  Require(again == registers && again_pos == encoded.size(), "the round trip changed the list");
}

// The reply to the parent device's configuration request encodes, and
// carries the whole configuration.
void CheckReply(ChildDeviceSet& set, unsigned char child_number) {
  const gp::ChildDeviceConfigReplyPayload reply =
      set.GetChildDeviceConfigReplyPayload(child_number);
  Require(reply.registers.size() == kConfigurationRegisters, "the reply lacks registers");
  Require(reply.config_id >> 16 == child_number, "the configuration ID names another child");
  std::string text;
  gp::WriteData(text, reply);
  gp::ChildDeviceConfigReplyPayload decoded;
  unsigned int pos = 0;
  gp::ReadData(text, pos, decoded);
  Require(decoded.registers == reply.registers && pos == text.size(),
          "the reply does not read back");
}

}  // namespace
}  // namespace tessaro_sensor_agent::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro_sensor_agent;
  using namespace tessaro_sensor_agent::fuzz;
  FuzzedDataProvider in(data, size);
  // Child numbers above 255 must be refused, not cut down to another child.
  const unsigned int child_number = in.ConsumeIntegralInRange(0, 7) == 0
                                        ? in.ConsumeIntegral<std::uint32_t>()
                                        : in.ConsumeIntegralInRange(1U, 255U);
  const bool initial = in.ConsumeBool();
  const unsigned char result = in.ConsumeIntegral<unsigned char>();
  pb::ChildDeviceConfig config = ConfigFrom(in, child_number);
  // The numbers come from the end; what is left is the register text.
  const std::string text = in.ConsumeRemainingBytesAsString();
  config.set_sensor_register_config(text);

  CheckRegisterListRoundTrip(text);

  ChildDeviceSet set;
  if (initial) {
    set.AddInitialConfig(config);
  } else {
    set.PushPendingConfig(config);
  }
  if (child_number > 255) {
    Require(!set.HasPendingConfig(), "a configuration for child number > 255 was queued");
    return 0;
  }
  const auto number = static_cast<unsigned char>(child_number);
  if (number == 0 && !initial) return 0;  // child number 0 is never queued
  CheckReply(set, number);
  // The child accepts (or refuses) it; the next configuration is the same.
  NullRecordWriter writer;
  const gp::ChildDeviceConfigReplyPayload offered = set.GetChildDeviceConfigReplyPayload(number);
  set.RemovePendingConfig(number, offered.config_id);
  set.AcceptConfig(gp::ChildDeviceAcceptedConfigPayload{offered.config_id, result}, writer);
  CheckReply(set, number);
  set.PushPendingConfig(config);
  CheckReply(set, number);
  return 0;
}
