// Test fixture of the default handler's message operations, called the way
// the endpoint calls them, without a run: a fake clock, the real child
// device set (16 children) and queue, a recording database and the log.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database_service.pb.h"
#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/handler/default_gateway_handler.h"
#include "device_gateway/platform/scoped_system.h"
#include "device_gateway/testing/handler_test_support.h"
#include "device_gateway/testing/manual_clock_system.h"

namespace tessaro_sensor_agent {

class HandlerMessagesTest : public ::testing::Test {
 protected:
  HandlerMessagesTest() {
    log.Ignore("DEBUG: sensor data queue size:");
    queue.Init(100);
    children.SetDefaultConfig(16);
    handler.set_sensor_data_message_queue(&queue);
    handler.set_child_device_set(&children);
    handler.set_database_client(&database);
  }

  static gateway_protocol::MessageHeader Header(gateway_protocol::MessageType type,
                                                unsigned char sequence_number = 1) {
    gateway_protocol::MessageHeader header;
    header.sequence_number = sequence_number;
    header.message_type = type;
    return header;
  }

  void EndInitializationSequence() {
    handler.InitializationSequenceStarted();
    handler.InitializationSequenceEnded();
  }

  // A new configuration for `child_number`, waiting to be fetched.
  void PushPendingConfig(unsigned char child_number) {
    tessaro_sensor_grpc_service::ChildDeviceConfig config;
    config.set_child_number(child_number);
    config.set_interval_of_measurement(600);
    children.PushPendingConfig(config);
  }

  // The endpoint's two calls for one SensorData line.
  void SensorData(unsigned char sequence_number, const gateway_protocol::SensorDataPayload& part) {
    gateway_protocol::UnsentData unsent;
    const auto header = Header(gateway_protocol::MessageType::kSensorData, sequence_number);
    handler.Prepare(header, part, unsent);
    handler.Handle(header, part);
  }

  template <typename Payload>
  gateway_protocol::UnsentData Call(const Payload& payload, gateway_protocol::MessageType type) {
    gateway_protocol::UnsentData unsent;
    handler.Handle(Header(type), payload, unsent);
    return unsent;
  }

  ScopedFakeSystem<ManualClockSystem> fake;
  LogWatch log;
  SensorDataMessageQueue queue;
  ChildDeviceSet children;
  CallRecordingDatabase database;
  DefaultGatewayHandler handler;
};

}  // namespace tessaro_sensor_agent
