// Costs of the serial protocol's hot paths: the CRC of a line, reading and
// decoding a SensorData line (every measurement passes through it), and
// encoding a ChildDeviceConfigReply.
#include <benchmark/benchmark.h>

#include <string>

#include "device_gateway/gateway_protocol/crc_ccitt.h"
#include "device_gateway/gateway_protocol/field_codec.h"
#include "device_gateway/gateway_protocol/io_port.h"
#include "device_gateway/gateway_protocol/message_header.h"
#include "device_gateway/gateway_protocol/payloads.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// Hands out the same line for ever, as a new string each time, the way a
// serial port returns each line it assembled.
class RepeatingPort : public IOPort {
 public:
  explicit RepeatingPort(std::string line) : line_(std::move(line)) {}
  std::string ReadLine() override { return line_; }
  void WriteLine(const std::string& text) override { benchmark::DoNotOptimize(text.data()); }

 private:
  std::string line_;
};

SensorRegister Register(unsigned short id, unsigned char event_id, const std::string& value) {
  return SensorRegister{id, event_id, std::vector<char>(value.begin(), value.end())};
}

// One reading of a child device with each of its chips: 7 registers.
std::list<SensorRegister> SevenRegisters() {
  return {Register(0x0000, 0, "C4E70B"), Register(0x0001, 0, "F0FF1000F803"),
          Register(0x0002, 0, "3412"),   Register(0x0003, 0, "6A4C1B66"),
          Register(0x0004, 0, "01"),     Register(0x0005, 0, "800C"),
          Register(0x0006, 0, "2A1F")};
}

std::string SensorDataLine() {
  std::string text;
  WriteData(text, MessageHeader{0x42, 0, 0, MessageType::kSensorData});
  WriteData(text, SensorDataPayload{7, kSensorDataFirstPart | kSensorDataLastPart, 1700000000,
                                    SevenRegisters()});
  const unsigned short crc =
      CalculateCrcCcitt(reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<unsigned int>(text.size()), kCrcCcittInitialValue);
  WriteUint16(text, crc);
  return text;
}

void BM_CalculateCrcCcitt200(benchmark::State& state) {
  std::string line;
  for (int i = 0; line.size() < 200; ++i) WriteUint8(line, static_cast<unsigned char>(i * 37));
  for (auto _ : state) {
    benchmark::DoNotOptimize(CalculateCrcCcitt(reinterpret_cast<const unsigned char*>(line.data()),
                                               200, kCrcCcittInitialValue));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 200);
}
BENCHMARK(BM_CalculateCrcCcitt200);

// What the endpoint does per SensorData line: read and check it, decode the
// header and the payload into fresh records.
void BM_ReadLineCrcAndDecodeSensorData(benchmark::State& state) {
  RepeatingPort port(SensorDataLine());
  state.SetLabel(std::to_string(SensorDataLine().size()) + " characters");
  for (auto _ : state) {
    const std::string line = port.ReadLineCrc();
    unsigned int pos = 0;
    MessageHeader header;
    ReadData(line, pos, header);
    SensorDataPayload payload;
    ReadData(line, pos, payload);
    benchmark::DoNotOptimize(payload.registers.back().value.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ReadLineCrcAndDecodeSensorData);

// The same with one payload record kept across lines, whose list nodes and
// value buffers the decoder reuses.
void BM_ReadLineCrcAndDecodeSensorDataReused(benchmark::State& state) {
  RepeatingPort port(SensorDataLine());
  SensorDataPayload payload;
  for (auto _ : state) {
    const std::string line = port.ReadLineCrc();
    unsigned int pos = 0;
    MessageHeader header;
    ReadData(line, pos, header);
    ReadData(line, pos, payload);
    benchmark::DoNotOptimize(payload.registers.back().value.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ReadLineCrcAndDecodeSensorDataReused);

// The endpoint's reply text for a configuration request: header and payload
// in a string with room for 506 characters.
void BM_EncodeChildDeviceConfigReply(benchmark::State& state) {
  const ChildDeviceConfigReplyPayload reply{3, 0x00030007, SevenRegisters()};
  for (auto _ : state) {
    std::string text;
    text.reserve(506);
    WriteData(text, MessageHeader{0x42, 0, 0, MessageType::kChildDeviceConfigReply});
    WriteData(text, reply);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeChildDeviceConfigReply);

// The same reply framed and handed to the port.
void BM_EncodeAndWriteChildDeviceConfigReply(benchmark::State& state) {
  const ChildDeviceConfigReplyPayload reply{3, 0x00030007, SevenRegisters()};
  RepeatingPort port("");
  for (auto _ : state) {
    std::string text;
    text.reserve(506);
    WriteData(text, MessageHeader{0x42, 0, 0, MessageType::kChildDeviceConfigReply});
    WriteData(text, reply);
    port.WriteLineCrc(text);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeAndWriteChildDeviceConfigReply);

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol

BENCHMARK_MAIN();
