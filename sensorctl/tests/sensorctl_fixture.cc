/*
 * Seeds and reads back the database service's records over gRPC, so that a test can set up state
 * and check what the tool changed. The setters fill a request, call the stub and hand both the
 * transport status and the service's own answer to ExpectOk. The readers return an empty optional
 * when the service answers that it has no result. The calls through stub_ need StartDatabase to
 * have run first. StoreReading takes another path, the service's sink socket, and then polls
 * through stub_ until the reading can be counted.
 */
#include "sensorctl/tests/sensorctl_fixture.h"

#include <thread>

#include "sensor_data_sink.grpc.pb.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

// Makes a new context for each call, since gRPC doesn't allow one to be reused. The deadline turns
// a service that hangs into a failed call after five seconds. Callers pass Context().get()
// directly: the temporary lives until the end of the full expression, and so outlasts the blocking
// call.
std::unique_ptr<grpc::ClientContext> Context() {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
  return context;
}

// The reply is taken by reference, so it is read here after the call in the other argument has
// filled it. A failed assertion leaves this function alone; the calling test goes on with the
// failure recorded.
void ExpectOk(const grpc::Status& status, const pb::ResultMessage& reply) {
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_TRUE(reply.ok()) << reply.reason();
}

}  // namespace

void SensorctlTest::AddChildDevice(std::uint32_t child_number, const std::string& serial_number,
                                   bool online, std::uint32_t repeater_child_number) {
  pb::ChildDeviceMessage request;
  pb::ChildDevice& device = *request.mutable_child_device();
  device.set_serial_number(serial_number);
  device.set_child_number(child_number);
  device.mutable_firmware_version()->set_major(1);
  device.mutable_firmware_version()->set_minor(2);
  device.set_online(online);
  device.set_repeater_child_number(repeater_child_number);
  pb::ResultMessage reply;
  ExpectOk(stub_->SetChildDevice(Context().get(), request, &reply), reply);
}

void SensorctlTest::AddReportedConfig(const std::string& serial_number,
                                      const pb::ChildDeviceConfig& config,
                                      pb::CurrentChildDeviceConfigState state) {
  pb::CurrentChildDeviceConfigMessage request;
  pb::CurrentChildDeviceConfig& current = *request.mutable_current_child_device_config();
  current.set_serial_number(serial_number);
  current.set_state(state);
  *current.mutable_child_device_config() = config;
  // The same register text goes with every reported config, whatever `config` holds, so a test
  // can't expect the two to agree.
  current.set_final_sensor_register_config(
      "070000000820BF02000D000000018000000280000003800000048000000580000006800000");
  pb::ResultMessage reply;
  ExpectOk(stub_->SetCurrentChildDeviceConfig(Context().get(), request, &reply), reply);
}

void SensorctlTest::StoreConfig(const pb::ChildDeviceConfig& config) {
  pb::ChildDeviceConfigMessage request;
  *request.mutable_child_device_config() = config;
  pb::ResultMessage reply;
  ExpectOk(stub_->SetChildDeviceConfig(Context().get(), request, &reply), reply);
}

void SensorctlTest::StoreCorrections(const pb::ChildDeviceSensorCorrectionConfig& corrections) {
  pb::ChildDeviceSensorCorrectionConfigMessage request;
  *request.mutable_child_device_sensor_correction_config() = corrections;
  pb::ResultMessage reply;
  ExpectOk(stub_->SetChildDeviceSensorCorrectionConfig(Context().get(), request, &reply), reply);
}

// Empty when the service answers not ok, which lets a test check that nothing is stored. A failed
// call also returns empty, as the reply keeps its default, but it records a test failure too.
std::optional<pb::ChildDeviceConfig> SensorctlTest::StoredConfig(std::uint32_t child_number) {
  pb::ChildNumberMessage request;
  request.set_child_number(child_number);
  pb::ChildDeviceConfigResultMessage reply;
  const grpc::Status status = stub_->GetChildDeviceConfig(Context().get(), request, &reply);
  EXPECT_TRUE(status.ok()) << status.error_message();
  if (!reply.ok()) return std::nullopt;
  return reply.child_device_config();
}

std::optional<pb::ChildDeviceSensorCorrectionConfig> SensorctlTest::StoredCorrections(
    const std::string& serial_number) {
  pb::SerialNumberMessage request;
  request.set_serial_number(serial_number);
  pb::ChildDeviceSensorCorrectionConfigResultMessage reply;
  const grpc::Status status =
      stub_->GetChildDeviceSensorCorrectionConfig(Context().get(), request, &reply);
  EXPECT_TRUE(status.ok()) << status.error_message();
  if (!reply.ok()) return std::nullopt;
  return reply.child_device_sensor_correction_config();
}

// Returns the JSON text of the result unparsed; StoreReading needs no more than to see it change.
std::string SensorctlTest::StoredReadingCount() {
  pb::SQLMessage request;
  request.mutable_sql()->set_statement("SELECT count(*) AS n FROM sensor_data_message");
  pb::SQLResultMessage reply;
  const grpc::Status status = stub_->ExecuteSQL(Context().get(), request, &reply);
  EXPECT_TRUE(status.ok() && reply.ok()) << status.error_message() << reply.reason();
  return reply.result_json();
}

void SensorctlTest::StoreReading(const pb::SensorDataMessage& message) {
  auto sink = pb::SensorDataSink::NewStub(
      grpc::CreateChannel("unix:" + directory_.path() + "/sensor-data-source/database-manager",
                          grpc::InsecureChannelCredentials()));
  // Must be read before Notify: a count taken afterwards might already include the reading, and
  // the loop would then wait in vain for a change.
  const std::string before = StoredReadingCount();
  pb::ResultMessage reply;
  ExpectOk(sink->Notify(Context().get(), message, &reply), reply);
  // The service answers once the reading is queued; its commit follows.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Any change of the count ends the wait, so nothing else may store readings meanwhile. The
  // steady clock keeps the limit at ten seconds even if the system time is set.
  while (StoredReadingCount() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(StoredReadingCount(), before) << "the reading was not stored";
}

}  // namespace tessaro_sensor_agent::sensorctl
