// GatewayHandler: the base of the agent's gateway handlers. It adds to the
// protocol's handler interface (gateway_protocol/gateway_handler.h) what
// every handler is given before it runs: the shared sensor data queue, child
// device set and database writer, the serial device path and the start-up
// flags. The protocol library stays free of the agent's types this way.
//
// Threads: the setters run before Run (main thread, the agent thread, and
// the gateway thread for the queue); the getters and PushSensorDataMessage
// run on the gateway thread.
#pragma once

#include <memory>
#include <string>

#include "device_gateway/gateway_protocol/gateway_handler.h"
#include "device_gateway/health/health_counters.h"
#include "sensor_data_sink.pb.h"

namespace tessaro_sensor_agent {

class ChildDeviceSet;
class DatabaseRecordWriter;
class SensorDataMessageQueue;

class GatewayHandler : public gateway_protocol::GatewayHandler {
 public:
  ~GatewayHandler() override;

  // Appends `message` to the sensor data queue under the queue's mutex and
  // wakes its consumer. A null message or a missing queue does nothing.
  void PushSensorDataMessage(
      std::shared_ptr<tessaro_sensor_grpc_service::SensorDataMessage> message);

  // Not owned; each outlives the handler's run.
  SensorDataMessageQueue* sensor_data_message_queue() const { return sensor_data_message_queue_; }
  void set_sensor_data_message_queue(SensorDataMessageQueue* queue) {
    sensor_data_message_queue_ = queue;
  }
  ChildDeviceSet* child_device_set() const { return child_device_set_; }
  void set_child_device_set(ChildDeviceSet* set) { child_device_set_ = set; }
  DatabaseRecordWriter* database_client() const { return database_client_; }
  void set_database_client(DatabaseRecordWriter* client) { database_client_ = client; }
  // Where the handler, its port and its helpers count; a set of the
  // handler's own until the agent hands in the one its status service
  // reads. Set before Run; never null (null is ignored).
  HealthCounters& health_counters() const { return *health_counters_; }
  const std::shared_ptr<HealthCounters>& shared_health_counters() const { return health_counters_; }
  void set_health_counters(std::shared_ptr<HealthCounters> counters) {
    if (counters != nullptr) health_counters_ = std::move(counters);
  }

  // The serial device of the parent device.
  const std::string& device_file_path() const { return device_file_path_; }
  void set_device_file_path(std::string path) { device_file_path_ = std::move(path); }
  // Skip the GPIO power sequences of the port.
  bool omit_device_power_on_sequence() const { return omit_device_power_on_sequence_; }
  void set_omit_device_power_on_sequence(bool omit) { omit_device_power_on_sequence_ = omit; }
  // One INFO line per received message, and the port logs its lines.
  bool verbose() const { return verbose_; }
  void set_verbose(bool verbose) { verbose_ = verbose; }
  // Talk to a stand-in for the parent device through any file.
  bool use_dummy_device() const { return use_dummy_device_; }
  void set_use_dummy_device(bool use) { use_dummy_device_ = use; }

 protected:
  GatewayHandler() = default;

 private:
  SensorDataMessageQueue* sensor_data_message_queue_ = nullptr;
  ChildDeviceSet* child_device_set_ = nullptr;
  DatabaseRecordWriter* database_client_ = nullptr;
  std::shared_ptr<HealthCounters> health_counters_ = std::make_shared<HealthCounters>();
  std::string device_file_path_;
  bool omit_device_power_on_sequence_ = false;
  bool verbose_ = false;
  bool use_dummy_device_ = false;
};

}  // namespace tessaro_sensor_agent
