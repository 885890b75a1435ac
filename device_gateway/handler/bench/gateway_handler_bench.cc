// Cost of one reading on the gateway thread inside the default handler: the
// frame (Prepare), the conversion through the child device set, the
// accumulation of the parts, the SensorDataMessage and the push into the
// queue. Readings of one part and of three parts; the queue is emptied
// outside the timing.
#include <benchmark/benchmark.h>

#include <list>
#include <string>

#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/devices/database_record_writer.h"
#include "device_gateway/handler/default_gateway_handler.h"
#include "device_gateway/platform/pthread_mutex.h"
#include "device_gateway/sinks/sensor_data_message_queue.h"

namespace tessaro_sensor_agent {
namespace {

namespace gp = gateway_protocol;

// Empty overrides give the handler a database to call while keeping the cost of real records out
// of the timing.
class NoDatabase final : public DatabaseRecordWriter {
 public:
  void SetPlatformDevice(const std::string&) override {}
  void SetParentDevice(const gp::ParentDeviceInfoPayload&) override {}
  void SetChildDevice(const gp::ChildDeviceJoinedPayload&, bool) override {}
  void SetCurrentChildDeviceConfig(const ChildDevice&) override {}
};

gp::SensorRegister Register(unsigned short id, unsigned char event_id, const std::string& value) {
  gp::SensorRegister reg;
  reg.id = id;
  reg.event_id = event_id;
  reg.value.assign(value.begin(), value.end());
  return reg;
}

struct Setup {
  // The queue, the child device set and the database are connected before the join message is
  // handled. The join uses node 0x21, the same as Payload, so that the readings come from a child
  // the set has been told about.
  Setup() {
    queue.Init(100);
    children.SetDefaultConfig(16);
    handler.set_sensor_data_message_queue(&queue);
    handler.set_child_device_set(&children);
    handler.set_database_client(&database);
    gp::ChildDeviceJoinedPayload joined;
    joined.node_id = 0x21;
    joined.serial_number = "SN000000000001";
    joined.child_number = 1;
    gp::UnsentData unsent;
    handler.Handle(gp::MessageHeader(), joined, unsent);
    // Removes whatever the join left in the queue, so the first timed reading starts with an empty
    // one.
    Drain();
  }
  void Drain() {
    // The queue's mutex is held for the whole loop, until PopFront has nothing more to give.
    PthreadMutexGuard guard(queue.mutex());
    while (queue.PopFront()) {
    }
  }
  // Passes one message through both steps in order, Prepare and then Handle, with the same header
  // and a fresh UnsentData.
  void Part(unsigned char sequence_number, const gp::SensorDataPayload& payload) {
    gp::MessageHeader header;
    header.sequence_number = sequence_number;
    header.message_type = gp::MessageType::kSensorData;
    gp::UnsentData unsent;
    handler.Prepare(header, payload, unsent);
    handler.Handle(header, payload);
  }

  // The handler is given the addresses of the members above it. Being declared last it is
  // destroyed first, while they still exist; keep this order.
  SensorDataMessageQueue queue;
  ChildDeviceSet children;
  NoDatabase database;
  DefaultGatewayHandler handler;
};

gp::SensorDataPayload Payload(unsigned char flags, std::list<gp::SensorRegister> registers) {
  gp::SensorDataPayload payload;
  payload.node_id = 0x21;
  payload.flags = flags;
  payload.unix_time = 1600000000;
  payload.registers = std::move(registers);
  return payload;
}

// The child device's rssi and battery, and a TMP117 temperature.
void BM_OnePartReading(benchmark::State& state) {
  Setup setup;
  // 0x03 combines the 0x01 of the first part and the 0x02 of the last part in the benchmark below,
  // so this single part is a whole reading.
  const auto payload =
      Payload(0x03, {Register(0x0000, 0xFF, "C4"), Register(0x0000, 0x02, "00002C01"),
                     Register(0x0005, 0x00, "800C")});
  unsigned char sequence = 0;
  for (auto _ : state) {
    // Incremented before use, so the numbers start at 1 and wrap from 255 to 0; successive parts
    // never carry the same number.
    setup.Part(++sequence, payload);
    state.PauseTiming();
    setup.Drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OnePartReading);

void BM_ThreePartReading(benchmark::State& state) {
  Setup setup;
  // The same three registers as in the one-part reading, one to a part, so the difference between
  // the two results is the cost of splitting.
  const auto first = Payload(0x01, {Register(0x0000, 0xFF, "C4")});
  const auto middle = Payload(0x00, {Register(0x0000, 0x02, "00002C01")});
  const auto last = Payload(0x02, {Register(0x0005, 0x00, "800C")});
  unsigned char sequence = 0;
  for (auto _ : state) {
    setup.Part(++sequence, first);
    setup.Part(++sequence, middle);
    setup.Part(++sequence, last);
    state.PauseTiming();
    // Drained once after the last part, so the three parts of a reading are timed together.
    setup.Drain();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ThreePartReading);

}  // namespace
}  // namespace tessaro_sensor_agent

BENCHMARK_MAIN();
