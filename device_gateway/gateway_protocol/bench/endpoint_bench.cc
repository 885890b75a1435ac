// Cost of one SensorData request through the endpoint: read and check the
// line, decode it, let the handler prepare, build and write the Ack, and
// hand the payload to the handler. The handler does nothing, so this is the
// endpoint's own share of every measurement.
#include <benchmark/benchmark.h>

#include <string>

#include "device_gateway/gateway_protocol/crc_ccitt.h"
#include "device_gateway/gateway_protocol/field_codec.h"
#include "device_gateway/gateway_protocol/gateway_endpoint.h"
#include "device_gateway/gateway_protocol/io_port.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// Appends the CRC of the text as further hex characters. The CRC argument is worked out before
// WriteUint16 runs, so it covers the text alone and not its own digits.
std::string WithCrc(std::string text) {
  WriteUint16(text,
              CalculateCrcCcitt(reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<unsigned int>(text.size()), kCrcCcittInitialValue));
  return text;
}

// Serves `count` copies of a line, then a Shutdown request that ends Run.
class ScriptPort : public IOPort {
 public:
  // The Shutdown line gets its CRC here, once, so that no read pays for it.
  ScriptPort(std::string line, long count)
      : line_(std::move(line)), shutdown_(WithCrc("43000004")), remaining_(count) {}
  // With a count of 2, the first two calls return the line and the third returns the Shutdown
  // request, as does each call soon after, because the counter goes on below zero.
  std::string ReadLine() override { return remaining_-- > 0 ? line_ : shutdown_; }
  void WriteLine(const std::string& text) override { benchmark::DoNotOptimize(text.data()); }

 private:
  std::string line_;
  std::string shutdown_;
  long remaining_;
};

// Of the Handle overloads, the routes reach only the ones for SensorData and Shutdown in this
// benchmark; the others are there so that the class can be instantiated.
class IdleHandler final : public GatewayHandler {
 public:
  void Init(const toml::Value&) override {}
  void Run() override {}
  void Shutdown() override {}
  void Handle(const MessageHeader&, const InterruptPayload&, UnsentData&) override {}
  void Handle(const MessageHeader&, const ShutdownPayload&, UnsentData&) override {}
  void Handle(const MessageHeader&, const ParentDeviceInfoPayload&, UnsentData&) override {}
  void Handle(const MessageHeader&, const ParentDeviceLoggingRequestPayload&,
              UnsentData&) override {}
  TimeInfoReplyPayload Handle(const MessageHeader&, const TimeInfoRequestPayload&,
                              UnsentData&) override {
    return {};
  }
  ChildNumberListReplyPayload Handle(const MessageHeader&, const ChildNumberListRequestPayload&,
                                     UnsentData&) override {
    return {};
  }
  ChildDeviceConfigReplyPayload Handle(const MessageHeader&, const ChildDeviceConfigRequestPayload&,
                                       UnsentData&) override {
    return {};
  }
  void Handle(const MessageHeader&, const ParentDeviceAcceptedChildDeviceConfigPayload&,
              UnsentData&) override {}
  void Handle(const MessageHeader&, const ChildDeviceAcceptedConfigPayload&, UnsentData&) override {
  }
  void Handle(const MessageHeader&, const ChildDeviceJoinedPayload&, UnsentData&) override {}
  void Handle(const MessageHeader&, const ChildDeviceOfflinedPayload&, UnsentData&) override {}
  void Handle(const MessageHeader&, const ChildDeviceErrorPayload&, UnsentData&) override {}
  void Handle(const MessageHeader&, const ChildDeviceLoggingRequestPayload&, UnsentData&) override {
  }
  void Handle(const MessageHeader&, const ChildDeviceStatePayload&, UnsentData&) override {}
  // Called before the Ack is written, while the two-argument Handle below runs after it. Passing
  // the payload's address to DoNotOptimize keeps the decoded record from being optimised away.
  void Prepare(const MessageHeader&, const SensorDataPayload& payload, UnsentData&) override {
    benchmark::DoNotOptimize(&payload);
  }
  void Handle(const MessageHeader&, const SensorDataPayload& payload) override {
    benchmark::DoNotOptimize(&payload);
  }
};

// A reading with each of the seven chips of a child device.
std::string SensorDataLine() {
  std::string text;
  WriteData(text, MessageHeader{0x42, 0, 0, MessageType::kSensorData});
  // One line carries the whole reading, so it is marked as both first and last part.
  SensorDataPayload payload{7, kSensorDataFirstPart | kSensorDataLastPart, 1700000000, {}};
  for (const char* value : {"C4E70B", "F0FF1000F803", "3412", "6A4C1B66", "01", "800C", "2A1F"}) {
    const std::string v(value);
    // The size is read before push_back adds the element, so the ids run from 0 to 6. The value
    // keeps the hex digits as characters: "3412" is stored as four chars, not two bytes.
    payload.registers.push_back(
        SensorRegister{static_cast<unsigned short>(payload.registers.size()), 0,
                       std::vector<char>(v.begin(), v.end())});
  }
  WriteData(text, payload);
  return WithCrc(text);
}

void BM_EndpointServesSensorData(benchmark::State& state) {
  // The port, the endpoint and the closing Shutdown exchange are timed too; over 1000 lines their
  // share of each item stays small.
  constexpr long kLinesPerRun = 1000;
  const std::string line = SensorDataLine();
  IdleHandler handler;
  for (auto _ : state) {
    // A port is used up by one run: with its count at zero it would return only Shutdown, so every
    // iteration needs a new one.
    ScriptPort port(line, kLinesPerRun);
    GatewayEndpointV2 endpoint;
    endpoint.Run(port, handler);
  }
  // Counts sensor lines only, not the Shutdown: 5 iterations report 5000 items.
  state.SetItemsProcessed(state.iterations() * kLinesPerRun);
}
BENCHMARK(BM_EndpointServesSensorData);

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
