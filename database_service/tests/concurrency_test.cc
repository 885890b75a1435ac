// Many clients at once get only correct answers: each writes its own records
// and reads back exactly what it wrote last, while the others do the same.
#include <thread>

#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using ConcurrencyTest = ServiceTest;

constexpr int kClients = 8;
// A round of RunClient makes four calls (set and get a configuration, set and get corrections), so
// 100 calls are 25 rounds, with i from 0 to 24. Keep this a multiple of 4, as the division drops
// any remainder.
constexpr int kCallsPerClient = 100;

// One client's run; returns the number of wrong answers.
int RunClient(const ServiceProcess& service, int client) {
  auto stub = service.NewStub();
  int wrong = 0;
  // Child numbers run from 100 to 107 and the serial numbers differ too, so no two clients write
  // the same record. Without that, a client could rightly read back another's write and count it
  // as wrong.
  const std::uint32_t child_number = 100 + static_cast<std::uint32_t>(client);
  const std::string serial_number = "NSC-client-" + std::to_string(client);
  for (int i = 0; i < kCallsPerClient / 4; ++i) {
    pb::ChildDeviceConfigMessage config;
    config.mutable_child_device_config()->set_child_number(child_number);
    config.mutable_child_device_config()->set_interval_of_measurement(
        static_cast<std::uint32_t>(i));
    config.mutable_child_device_config()->add_event_configs(
        static_cast<pb::SensorEventConfig>(i % 11));
    wrong += Call(*stub, &Stub::SetChildDeviceConfig, config).ok() ? 0 : 1;

    pb::ChildNumberMessage number;
    number.set_child_number(child_number);
    pb::ChildDeviceConfigResultMessage got = Call(*stub, &Stub::GetChildDeviceConfig, number);
    // The interval is i, so an answer left from the round before does not match. Wrong answers are
    // counted, not asserted, and the round goes on to its next call.
    wrong += got.ok() && Same(got.child_device_config(), config.child_device_config()) ? 0 : 1;

    pb::ChildDeviceSensorCorrectionConfigMessage corrections;
    auto* correction_config = corrections.mutable_child_device_sensor_correction_config();
    correction_config->set_serial_number(serial_number);
    // The list is 1, 2, 3 and then again 1 long. When i goes from 2 to 3 it shrinks from three
    // corrections to one, so old entries that outlive the write show up as a mismatch.
    for (int k = 0; k <= i % 3; ++k) {
      pb::SensorCorrectionConfig* correction = correction_config->add_sensor_correction_configs();
      correction->mutable_sensor()->set_endpoint_address(static_cast<std::uint32_t>(k));
      correction->set_value_type(pb::SENSOR_VALUE_TYPE_SINT);
      correction->set_sint_value(i * 10 + k);
    }
    wrong += Call(*stub, &Stub::SetChildDeviceSensorCorrectionConfig, corrections).ok() ? 0 : 1;

    pb::SerialNumberMessage serial;
    serial.set_serial_number(serial_number);
    pb::ChildDeviceSensorCorrectionConfigResultMessage got_corrections =
        Call(*stub, &Stub::GetChildDeviceSensorCorrectionConfig, serial);
    wrong += got_corrections.ok() && Same(got_corrections.child_device_sensor_correction_config(),
                                          *correction_config)
                 ? 0
                 : 1;
  }
  return wrong;
}

TEST_F(ConcurrencyTest, ConcurrentClientsGetOnlyCorrectAnswers) {
  // Starts at -1, so that a client that never stored its count fails the check for 0 below.
  std::vector<int> wrong(kClients, -1);
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    // `client` is captured by value because the loop changes it while the threads run. Each thread
    // writes its own element of `wrong`, so no lock is needed.
    clients.emplace_back(
        [&, client] { wrong[static_cast<std::size_t>(client)] = RunClient(service_, client); });
  }
  for (std::thread& client : clients) client.join();
  for (int client = 0; client < kClients; ++client) {
    EXPECT_EQ(wrong[static_cast<std::size_t>(client)], 0) << "client " << client;
  }
  pb::ChildDeviceConfigAllResultMessage all =
      Call(&Stub::GetChildDeviceConfigAll, pb::VoidMessage());
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all.child_device_configs_size(), kClients);
  for (const pb::ChildDeviceConfig& config : all.child_device_configs()) {
    // The last round has i = 24, which is 100 / 4 - 1.
    EXPECT_EQ(config.interval_of_measurement(), kCallsPerClient / 4 - 1u);
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
