// The child device set under concurrent use from the threads that share it:
// the gateway thread converting, the source server pushing configurations
// and corrections, the interrupt thread polling the queue. Meant for the
// sanitizer builds, which report any unguarded access.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_gateway/devices/child_device_set.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;
namespace gp = gateway_protocol;

constexpr int kRounds = 5000;
constexpr const char* kSerial = "SERIAL-0000003";

TEST(ChildDeviceSetThreadsTest, OperationsFromFourThreadsAreSerialised) {
  ChildDeviceSet set;
  set.SetDefaultConfig(8);
  gp::ChildDeviceJoinedPayload joined;
  joined.node_id = 17;
  joined.child_number = 3;
  joined.serial_number = kSerial;
  set.Join(joined);

  // The threads start together, so that their calls overlap.
  std::atomic<int> ready{0};
  // The 4 in the wait must equal the number of threads started below: with fewer of them, they
  // would wait here forever.
  const auto start_together = [&ready] {
    ++ready;
    while (ready.load() < 4) std::this_thread::yield();
  };
  std::atomic<int> converted{0};
  std::atomic<int> polled{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    start_together();
    gp::SensorDataPayload payload;
    payload.node_id = 17;
    gp::SensorRegister reg;
    reg.id = 0x0005;
    reg.value = {'8', '0', '0', 'C'};
    payload.registers.push_back(reg);
    for (int i = 0; i < kRounds; ++i) {
      std::string serial;
      unsigned char child = 0;
      gp::NodeType type;
      unsigned char repeater = 0;
      std::list<gp::SensorData> data;
      // The join came before the threads, so each round must find node 17 and yield one record,
      // whatever correction applies at that moment. The temperature itself is not checked.
      if (set.Convert(payload, serial, child, type, repeater, data) && data.size() == 1) {
        ++converted;
      }
    }
  });
  threads.emplace_back([&] {
    start_together();
    for (int i = 0; i < kRounds; ++i) {
      pb::ChildDeviceConfig config;
      // Children 1 to 8 and events 0 to 10 take turns; as 8 and 11 share no factor, every child
      // meets every event within 88 rounds. The intervals end at 90 + 4999 = 5089 s, inside the
      // accepted 90 to 10800 s.
      config.set_child_number(1 + i % 8);
      config.set_interval_of_measurement(90 + i);
      config.add_event_configs(static_cast<pb::SensorEventConfig>(i % 11));
      set.PushPendingConfig(config);
    }
  });
  threads.emplace_back([&] {
    start_together();
    for (int i = 0; i < kRounds; ++i) {
      if (set.HasPendingConfig()) {
        // These are separate calls, and a push may come between any two. Only this thread removes,
        // so the child found is still queued. If its configuration changes after the ID was read,
        // the ID no longer matches and the child stays in the queue.
        const unsigned char child = set.GetChildNumberOfFirstPendingConfig();
        set.RemovePendingConfig(child, set.GetChildDeviceConfigReplyPayload(child).config_id);
      }
      ++polled;
    }
  });
  threads.emplace_back([&] {
    start_together();
    for (int i = 0; i < kRounds; ++i) {
      auto config = std::make_shared<pb::ChildDeviceSensorCorrectionConfig>();
      // Even rounds update the serial number of the converting child, odd ones a serial number
      // that has not joined here.
      config->set_serial_number(i % 2 == 0 ? kSerial : "SERIAL-0000004");
      pb::SensorCorrectionConfig* entry = config->add_sensor_correction_configs();
      entry->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_TMP117);
      entry->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
      entry->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
      entry->set_double_value(0.5);
      set.SetSensorCorrectionConfig(config);
    }
  });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(converted.load(), kRounds);
  EXPECT_EQ(polled.load(), kRounds);
  // The queue is intact after the storm: it drains to empty.
  while (set.HasPendingConfig()) {
    const unsigned char child = set.GetChildNumberOfFirstPendingConfig();
    // No push can come in between now, so each ID matches and each pass takes one child out, at
    // most eight in all.
    set.RemovePendingConfig(child, set.GetChildDeviceConfigReplyPayload(child).config_id);
  }
  EXPECT_EQ(set.GetChildNumberOfFirstPendingConfig(), 0);
}

}  // namespace
}  // namespace tessaro_sensor_agent
