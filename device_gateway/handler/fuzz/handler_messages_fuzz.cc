// Fuzz target: request lines through the endpoint into the real default
// gateway handler (with the child device set, the sensor data queue and a
// database writer that writes nothing): joins, configurations, states,
// errors, logging requests and sensor data in any order and any parts. A
// second introduction of the parent device makes the handler hang up; the
// conversation then starts again on a cleared handler, as its run loop does.
// No run, no helper threads, no real I/O; the clock is a fake one.
//
// Input: a flags byte, then the lines, separated by '\n'. Flags: bit 0
// appends the right CRC field to every line; bit 1 queues a configuration
// for child (flags >> 4) + 1 first, so that replies announce it.
// Checked besides the sanitizers: the queue stays within its capacity and
// every reply header announces at most one pending child configuration of
// a child that exists.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/devices/fuzz/fuzzed_records.h"
#include "device_gateway/gateway_protocol/crc_ccitt.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"
#include "device_gateway/gateway_protocol/fuzz/fuzzed_lines.h"
#include "device_gateway/gateway_protocol/gateway_endpoint.h"
#include "device_gateway/gateway_protocol/tests/memory_io_port.h"
#include "device_gateway/handler/default_gateway_handler.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/sinks/sensor_data_message_queue.h"
#include "device_gateway/testing/manual_clock_system.h"

namespace tessaro_sensor_agent::fuzz {
namespace {

namespace gp = gateway_protocol;

constexpr std::size_t kQueueCapacity = 100;
constexpr unsigned char kChildren = 16;

void QueueLines(const std::uint8_t* data, std::size_t size, bool add_crc, gp::MemoryIOPort& port) {
  for (const std::string& line : gp::fuzz::SplitLines(data, size, add_crc)) port.Receive(line);
}

// Serves the queued lines, reconnecting after each hang-up, until they run
// out or the parent device's Shutdown has been answered.
void Serve(gp::MemoryIOPort& port, DefaultGatewayHandler& handler) {
  for (;;) {
    handler.InitializationSequenceStarted();
    gp::GatewayEndpointV2 endpoint;
    try {
      endpoint.Run(port, handler);
      return;
    } catch (const gp::ParentDeviceHangUp&) {
      handler.ClearState();
    } catch (const std::logic_error& e) {
      Require(std::strcmp(e.what(), "MemoryIOPort: no line queued") == 0, "unexpected logic_error");
      return;
    }
  }
}

void CheckReplies(const gp::MemoryIOPort& port) {
  for (const std::string& framed : port.written()) {
    gp::MessageHeader header;
    unsigned int pos = 0;
    gp::ReadData(framed.substr(1), pos, header);
    if (header.request == gp::kUnsentChildDeviceConfig) {
      Require(header.child_number >= 1 && header.child_number <= kChildren,
              "a reply announces the configuration of a child that does not exist");
    } else {
      Require(header.child_number == 0, "a reply names a child without announcing anything");
    }
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace tessaro_sensor_agent;
  Runtime::Initialize("handler_messages_fuzz", std::make_unique<ManualClockSystem>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro_sensor_agent;
  using namespace tessaro_sensor_agent::fuzz;
  if (size < 1) return 0;
  SensorDataMessageQueue queue;
  queue.Init(kQueueCapacity);
  ChildDeviceSet children;
  children.SetDefaultConfig(kChildren);
  NullRecordWriter database;
  DefaultGatewayHandler handler;
  handler.set_sensor_data_message_queue(&queue);
  handler.set_child_device_set(&children);
  handler.set_database_client(&database);

  if ((data[0] & 0x02) != 0) {
    pb::ChildDeviceConfig config;
    config.set_child_number((data[0] >> 4) + 1U);
    config.set_interval_of_measurement(600);
    children.PushPendingConfig(config);
  }

  gp::MemoryIOPort port;
  QueueLines(data + 1, size - 1, (data[0] & 0x01) != 0, port);
  Serve(port, handler);
  CheckReplies(port);
  PthreadMutexGuard guard(queue.mutex());
  Require(queue.size() <= kQueueCapacity, "the queue grew beyond its capacity");
  return 0;
}
