// Costs of the device model on the gateway thread: converting one reading of
// a child device through the set (with and without corrections), mapping
// its records into a SensorDataMessage, and rebuilding a pushed
// configuration. The conversion counters report heap allocations per
// reading: only the output list nodes should be allocated.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <list>
#include <memory>
#include <new>
#include <string>

#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/sinks/sensor_data_message_mapping.h"

namespace {

// Raised by the operator new below for the whole process, whichever thread allocates.
std::atomic<long> allocations{0};

}  // namespace

// The counting operator new below pairs malloc with free on purpose; GCC
// cannot see that through the replaced operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  // Relaxed order is enough for a plain count. The default array new calls this operator, so
  // arrays are counted too.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory; hence at least one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;
namespace gp = gateway_protocol;

// Copies the characters as they stand, without a terminating zero: "C4" becomes the two chars 'C'
// and '4'.
gp::SensorRegister Register(unsigned short id, unsigned char event_id, const std::string& value) {
  return gp::SensorRegister{id, event_id, std::vector<char>(value.begin(), value.end())};
}

// One reading with every chip: 8 registers, 17 records.
gp::SensorDataPayload Reading() {
  gp::SensorDataPayload payload;
  // The node that Prepare joins; the two numbers must stay equal.
  payload.node_id = 17;
  payload.registers = {Register(0x0000, 255, "C4"),
                       Register(0x0000, 2, "00002E01"),
                       Register(0x0001, 0, "000000FF00010000"),
                       Register(0x0002, 0, "FFBF"),
                       Register(0x0003, 0, "7C667C66"),
                       Register(0x0004, 0, "00"),
                       Register(0x0005, 0, "800C"),
                       Register(0x0006, 0, "C4090000E803000010270000D2040000")};
  return payload;
}

// Gives the set its default configuration and joins node 17 as child 3. With `corrections` it also
// sets a correction of 0.5 for acceleration Y and for temperature, under the same serial number as
// the joined device, since the correction configuration names its device by that number.
void Prepare(ChildDeviceSet& set, bool corrections) {
  set.SetDefaultConfig(16);
  gp::ChildDeviceJoinedPayload joined;
  joined.node_id = 17;
  joined.child_number = 3;
  joined.serial_number = "SERIAL-0000003";
  set.Join(joined);
  if (!corrections) return;
  auto config = std::make_shared<pb::ChildDeviceSensorCorrectionConfig>();
  config->set_serial_number("SERIAL-0000003");
  for (auto device_class :
       {pb::SENSOR_DEVICE_CLASS_ACCELERATION_Y, pb::SENSOR_DEVICE_CLASS_TEMPERATURE}) {
    pb::SensorCorrectionConfig* entry = config->add_sensor_correction_configs();
    entry->mutable_sensor()->set_product_id(device_class == pb::SENSOR_DEVICE_CLASS_TEMPERATURE
                                                ? pb::SENSOR_DEVICE_PRODUCT_ID_TMP117
                                                : pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343);
    entry->mutable_sensor()->set_device_class(device_class);
    entry->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
    entry->set_double_value(0.5);
  }
  set.SetSensorCorrectionConfig(config);
}

// Argument 0 runs without corrections, 1 with them. Only Convert stands between the two reads of
// the allocation counter, but the time covers the whole loop body, including the release of the
// list. As the counter is shared by the process, running this on several threads would mix their
// counts.
void ConvertReading(benchmark::State& state) {
  ChildDeviceSet set;
  Prepare(set, state.range(0) != 0);
  const gp::SensorDataPayload payload = Reading();
  std::string serial;
  // Reserved once outside the loop, so that copying in a serial number of up to 32 characters
  // needs no allocation that would show up in the count.
  serial.reserve(32);
  long records = 0;
  long allocated = 0;
  for (auto _ : state) {
    unsigned char child = 0;
    gp::NodeType type;
    unsigned char repeater = 0;
    // A new list for each reading, so its size is the record count of this reading alone.
    std::list<gp::SensorData> data;
    const long before = allocations.load(std::memory_order_relaxed);
    set.Convert(payload, serial, child, type, repeater, data);
    allocated += allocations.load(std::memory_order_relaxed) - before;
    records += static_cast<long>(data.size());
    benchmark::DoNotOptimize(data);
  }
  // kAvgIterations divides the total by the number of iterations: 17,000 records over 1,000
  // iterations are reported as 17.
  state.counters["allocations_per_reading"] =
      benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
  state.counters["records_per_reading"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
}
BENCHMARK(ConvertReading)->Arg(0)->Arg(1);

// Converts the reading once before the loop, so the time covers only building, filling and
// destroying the message.
void MapReading(benchmark::State& state) {
  ChildDeviceSet set;
  Prepare(set, false);
  std::string serial;
  unsigned char child = 0;
  gp::NodeType type;
  unsigned char repeater = 0;
  std::list<gp::SensorData> data;
  set.Convert(Reading(), serial, child, type, repeater, data);
  for (auto _ : state) {
    // A new message each time, so that records cannot pile up from one iteration to the next.
    pb::SensorDataMessage message;
    AppendSensorDataToMessage(data, message);
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(MapReading);

// Pushes the same configuration for child 3 again and again into one set that no child has joined.
// After the first iteration, each push therefore meets a set that was already given this
// configuration.
void PushConfig(benchmark::State& state) {
  ChildDeviceSet set;
  set.SetDefaultConfig(16);
  pb::ChildDeviceConfig config;
  config.set_child_number(3);
  config.set_interval_of_measurement(600);
  config.add_event_configs(pb::SENSOR_EVENT_CONFIG_SINGLE_TAP_HIGH);
  config.set_sensor_register_config("0101800104800A0700");
  for (auto _ : state) {
    set.PushPendingConfig(config);
  }
}
BENCHMARK(PushConfig);

}  // namespace
}  // namespace tessaro_sensor_agent

// Supplies main, which runs the benchmarks that the BENCHMARK lines registered during static
// initialization.
BENCHMARK_MAIN();
