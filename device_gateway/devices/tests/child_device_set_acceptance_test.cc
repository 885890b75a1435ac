// The life of one configuration after it was offered: the parent device
// takes it (WAITING), the child reports the outcome, each step is recorded,
// and a completed configuration becomes the one that converts sensor data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_gateway/devices/child_device_set.h"
#include "device_gateway/devices/tests/recording_record_writer.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;
namespace gp = gateway_protocol;

constexpr const char* kSerial = "SERIAL-0000003";
constexpr unsigned char kNode = 17;

class ChildDeviceSetAcceptanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_.SetDefaultConfig(8);
    gp::ChildDeviceJoinedPayload joined;
    joined.node_id = kNode;
    joined.child_number = 3;
    joined.serial_number = kSerial;
    set_.Join(joined);
  }

  // Pushes a configuration for child 3 and hands it to the parent device.
  unsigned int Offer(unsigned int interval_seconds, pb::TxPowerLevel tx, int event_config) {
    pb::ChildDeviceConfig config;
    config.set_child_number(3);
    config.set_interval_of_measurement(interval_seconds);
    config.set_tx_power_level(tx);
    config.add_event_configs(static_cast<pb::SensorEventConfig>(event_config));
    set_.PushPendingConfig(config);
    const gp::ChildDeviceConfigReplyPayload reply = set_.GetChildDeviceConfigReplyPayload(3);
    set_.RemovePendingConfig(3, reply.config_id);
    return reply.config_id;
  }

  void ParentAccepted(unsigned int config_id) {
    set_.AcceptConfig(gp::ParentDeviceAcceptedChildDeviceConfigPayload{config_id}, writer_);
  }
  void ChildAccepted(unsigned int config_id, unsigned char result) {
    set_.AcceptConfig(gp::ChildDeviceAcceptedConfigPayload{config_id, result}, writer_);
  }

  // Conversions read only corrections, so a proxy is told apart by one that
  // it alone holds: a TMP117 correction of +1 °C that stays on the proxy that
  // converts now, while the table no longer hands it to any other proxy.
  void MarkConvertingProxy() {
    set_.SetSensorCorrectionConfig(Corrections(pb::SENSOR_DEVICE_PRODUCT_ID_TMP117));
    ASSERT_DOUBLE_EQ(Tmp117Celsius(), 26.0);
    set_.SetSensorCorrectionConfig(Corrections(pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36));
  }
  bool ConvertsWithMarkedProxy() { return Tmp117Celsius() == 26.0; }

  std::string OfferedText() {
    std::string text;
    gp::WriteData(text, set_.GetChildDeviceConfigReplyPayload(3).registers);
    return text;
  }

  ChildDeviceSet set_;
  RecordingRecordWriter writer_;

 private:
  static std::shared_ptr<pb::ChildDeviceSensorCorrectionConfig> Corrections(
      pb::SensorDeviceProductId product) {
    auto config = std::make_shared<pb::ChildDeviceSensorCorrectionConfig>();
    config->set_serial_number(kSerial);
    pb::SensorCorrectionConfig* entry = config->add_sensor_correction_configs();
    entry->mutable_sensor()->set_product_id(product);
    entry->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
    entry->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
    entry->set_double_value(1.0);
    return config;
  }

  double Tmp117Celsius() {
    gp::SensorDataPayload payload;
    payload.node_id = kNode;
    gp::SensorRegister reg;
    reg.id = 0x0005;
    reg.value = {'8', '0', '0', 'C'};  // 25 °C
    payload.registers.push_back(reg);
    std::string serial;
    unsigned char child = 0;
    gp::NodeType type;
    unsigned char repeater = 0;
    std::list<gp::SensorData> data;
    if (!set_.Convert(payload, serial, child, type, repeater, data) || data.empty()) return -1000;
    return data.front().double_value();
  }
};

TEST_F(ChildDeviceSetAcceptanceTest, CompletedConfigIsRecordedAndBecomesCurrent) {
  MarkConvertingProxy();
  const unsigned int config_id = Offer(600, pb::TX_POWER_LEVEL_MID, 10);
  EXPECT_EQ(config_id, (3U << 16) | 2);
  const std::string offered = OfferedText();

  ParentAccepted(config_id);
  ASSERT_EQ(writer_.configs.size(), 1U);
  const RecordedConfig& waiting = writer_.configs[0];
  EXPECT_EQ(waiting.serial_number, kSerial);
  EXPECT_EQ(waiting.child_number, 3U);
  EXPECT_EQ(waiting.config_id, config_id);
  EXPECT_EQ(waiting.state, kConfigStateWaiting);
  EXPECT_EQ(waiting.interval_of_measurement, 600000U);
  EXPECT_EQ(waiting.tx_power_dbm, 10);
  EXPECT_EQ(waiting.event_configs, 1U << 10);
  EXPECT_EQ(waiting.final_register_config, offered);
  EXPECT_TRUE(ConvertsWithMarkedProxy());

  ChildAccepted(config_id, 0);
  ASSERT_EQ(writer_.configs.size(), 2U);
  EXPECT_EQ(writer_.configs[1].state, kConfigStateCompleted);
  EXPECT_EQ(writer_.configs[1].final_register_config, offered);
  EXPECT_FALSE(ConvertsWithMarkedProxy());
  // Offered again (a reconnected parent device asks anew): the same ID and
  // the configuration the child now runs.
  EXPECT_EQ(set_.GetChildDeviceConfigReplyPayload(3).config_id, config_id);
  EXPECT_EQ(OfferedText(), offered);
}

TEST_F(ChildDeviceSetAcceptanceTest, RepeatedAcceptanceRecordsTheRunningConfig) {
  const unsigned int config_id = Offer(600, pb::TX_POWER_LEVEL_MID, 10);
  const std::string offered = OfferedText();
  ParentAccepted(config_id);
  ChildAccepted(config_id, 0);
  ParentAccepted(config_id);
  ChildAccepted(config_id, 0);
  ASSERT_EQ(writer_.configs.size(), 4U);
  for (const RecordedConfig& record : writer_.configs) {
    EXPECT_EQ(record.interval_of_measurement, 600000U);
    EXPECT_EQ(record.tx_power_dbm, 10);
    EXPECT_EQ(record.event_configs, 1U << 10);
    EXPECT_EQ(record.final_register_config, offered);
  }
  EXPECT_EQ(writer_.configs[2].state, kConfigStateWaiting);
  EXPECT_EQ(OfferedText(), offered);
}

TEST_F(ChildDeviceSetAcceptanceTest, StaleOrUnknownConfigIdsAreIgnored) {
  const unsigned int older = Offer(600, pb::TX_POWER_LEVEL_MID, 10);
  const unsigned int newer = Offer(900, pb::TX_POWER_LEVEL_LOW, 0);
  ASSERT_NE(older, newer);
  MarkConvertingProxy();
  ParentAccepted(older);
  ChildAccepted(older, 0);
  ParentAccepted((50U << 16) | 1);  // no such child
  ChildAccepted((3U << 16) | 0, 0);
  EXPECT_TRUE(writer_.configs.empty());
  EXPECT_TRUE(ConvertsWithMarkedProxy());
  ParentAccepted(newer);
  ASSERT_EQ(writer_.configs.size(), 1U);
  EXPECT_EQ(writer_.configs[0].interval_of_measurement, 900000U);
}

// A child outside the table known only from its join has no configuration:
// it is offered none (ID 0), so what the parent and the child confirm
// records no empty configuration and swaps in no unconfigured slot.
TEST_F(ChildDeviceSetAcceptanceTest, AChildKnownOnlyFromItsJoinHasNoConfigurationToConfirm) {
  gp::ChildDeviceJoinedPayload joined;
  joined.node_id = 40;
  joined.child_number = 20;
  joined.serial_number = "SERIAL-0000020";
  set_.Join(joined);
  const gp::ChildDeviceConfigReplyPayload reply = set_.GetChildDeviceConfigReplyPayload(20);
  set_.RemovePendingConfig(20, reply.config_id);
  EXPECT_EQ(reply.config_id, 0U);
  EXPECT_FALSE(set_.HasPendingConfig());
  ParentAccepted(reply.config_id);
  ChildAccepted(reply.config_id, 0);
  EXPECT_TRUE(writer_.configs.empty());
}

struct ResultCase {
  unsigned char result;
  unsigned int state;
};

TEST_F(ChildDeviceSetAcceptanceTest, FailuresOnlyRecordTheirState) {
  const std::vector<ResultCase> cases = {
      {1, kConfigStateFailed},
      {2, kConfigStateFailedInvalidParameter},
      {255, kConfigStateOffline},
      {3, kConfigStateWaiting},  // no meaning: the state stays
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    writer_.configs.clear();
    MarkConvertingProxy();
    const unsigned int config_id = Offer(600, pb::TX_POWER_LEVEL_MID, 10);
    ParentAccepted(config_id);
    ChildAccepted(config_id, c.result);
    ASSERT_EQ(writer_.configs.size(), 2U);
    EXPECT_EQ(writer_.configs[1].state, c.state);
    EXPECT_EQ(writer_.configs[1].config_id, config_id);
    EXPECT_TRUE(ConvertsWithMarkedProxy());
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
