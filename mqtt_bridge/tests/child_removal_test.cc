// The operator's removal of a child from Home Assistant, without a broker:
// the announcer clears exactly the retained topics it gave the child and
// forgets it (Home Assistant's birth message and the child's leaving do not
// bring it back; its next reading does), and the removal command answers on
// the child's result topic, refusing a child that was never announced and
// leaving topics that are not its own alone.
#include "mqtt_bridge/child_removal.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "mqtt_bridge/home_assistant_announcer.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;
using Json = nlohmann::json;

constexpr char kRoot[] = "tessaro/GW0001/";

pb::SensorDataMessage Reading(const std::string& serial, pb::SensorDeviceProductId product,
                              pb::SensorDeviceClass device_class) {
  pb::SensorDataMessage message;
  message.set_serial_number(serial);
  message.set_child_number(1);
  message.set_timestamp(1700000000);
  message.set_rssi(-61);
  message.set_battery_voltage(3.1);
  pb::SensorData* data = message.add_data();
  data->mutable_sensor()->set_product_id(product);
  data->mutable_sensor()->set_device_class(device_class);
  data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  data->set_double_value(21.0);
  return message;
}

pb::SensorDataMessage Temperature(const std::string& serial) {
  return Reading(serial, pb::SENSOR_DEVICE_PRODUCT_ID_TMP117, pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
}

pb::SensorDataMessage Detection(const std::string& serial, bool online) {
  pb::SensorDataMessage message;
  message.set_serial_number(serial);
  message.set_feature(pb::SENSOR_DATA_FEATURE_CHILD_DETECTION);
  pb::SensorEvent* event = message.add_events();
  event->set_type(pb::SENSOR_EVENT_TYPE_CHILD_DETECTION);
  event->set_value_type(pb::SENSOR_EVENT_VALUE_TYPE_DETECTION);
  event->mutable_detection_event_value()->set_detected(online);
  return message;
}

// The last payload of each topic, and whether it was retained.
std::map<std::string, Publication> ByTopic(const std::vector<Publication>& publications) {
  std::map<std::string, Publication> result;
  for (const Publication& publication : publications) result[publication.topic] = publication;
  return result;
}

// The topics of `publications` that belong to the child `serial`.
std::map<std::string, Publication> OfChild(const std::vector<Publication>& publications,
                                           const std::string& serial) {
  std::map<std::string, Publication> result;
  for (const auto& [topic, publication] : ByTopic(publications)) {
    if (topic.find("/tessaro_" + serial + "/") != std::string::npos ||
        topic == kRoot + serial + "/availability") {
      result[topic] = publication;
    }
  }
  return result;
}

// An announcer that announced SN1 (one chip, online) and SN2 to a connection.
class AnnouncerForgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    announcer_.Observe(
        Reading("SN1", pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001, pb::SENSOR_DEVICE_CLASS_ILLUMINANCE));
    announcer_.Observe(Temperature("SN1"));
    announcer_.Observe(Temperature("SN2"));
    announcer_.OnPlatformSerial("GW0001");
    const std::vector<Publication> all = announcer_.OnConnected();
    sn1_ = OfChild(all, "SN1");
    sn2_ = OfChild(all, "SN2");
    ASSERT_GT(sn1_.size(), 4u);
    ASSERT_EQ(sn1_.count(std::string(kRoot) + "SN1/availability"), 1u);
  }

  HomeAssistantAnnouncer announcer_{"ha", "tessaro"};
  std::map<std::string, Publication> sn1_;  // what SN1 was announced with
  std::map<std::string, Publication> sn2_;
};

TEST_F(AnnouncerForgetTest, ForgetClearsEveryTopicTheChildWasGivenAndNothingElse) {
  const std::optional<std::vector<Publication>> cleared = announcer_.Forget("SN1");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->size(), sn1_.size()) << "each topic once";
  const std::map<std::string, Publication> by_topic = ByTopic(*cleared);
  for (const auto& [topic, announced] : sn1_) {
    SCOPED_TRACE(topic);
    ASSERT_EQ(by_topic.count(topic), 1u);
    EXPECT_EQ(by_topic.at(topic).payload, "");
    EXPECT_TRUE(by_topic.at(topic).retain) << "an empty retained payload deletes the retained one";
  }
  EXPECT_EQ(by_topic.size(), sn1_.size()) << "nothing of SN2 or the gateway";
}

TEST_F(AnnouncerForgetTest, AForgottenChildStaysAwayUntilItReportsAgain) {
  ASSERT_TRUE(announcer_.Forget("SN1"));
  EXPECT_FALSE(announcer_.Forget("SN1")) << "already forgotten";

  // Home Assistant's birth message and a new connection bring SN2 only.
  for (const std::vector<Publication>& all :
       {announcer_.OnMessage("ha/status", "online"), announcer_.OnConnected()}) {
    EXPECT_TRUE(OfChild(all, "SN1").empty());
    EXPECT_EQ(OfChild(all, "SN2").size(), sn2_.size());
  }
  // Its leaving (an offline detection) does not bring its availability back.
  announcer_.Observe(Detection("SN1", false));
  EXPECT_TRUE(announcer_.TakeChanges().empty());
  EXPECT_TRUE(OfChild(announcer_.OnConnected(), "SN1").empty());

  // It joined again: its reading announces it as new, with what that shows.
  announcer_.Observe(Temperature("SN1"));
  const std::map<std::string, Publication> again = OfChild(announcer_.TakeChanges(), "SN1");
  EXPECT_EQ(again.count("ha/sensor/tessaro_SN1/tmp117_temperature/config"), 1u);
  EXPECT_EQ(again.count("ha/sensor/tessaro_SN1/opt3001_illuminance/config"), 0u)
      << "what it showed before its removal is forgotten";
  EXPECT_EQ(again.at(std::string(kRoot) + "SN1/availability").payload, "online");
  EXPECT_EQ(OfChild(announcer_.OnMessage("ha/status", "online"), "SN1").size(), again.size());
}

TEST_F(AnnouncerForgetTest, OnlyAnnouncedChildrenAreForgottenByTheirTopicLevel) {
  HomeAssistantAnnouncer announcer("ha", "tessaro");
  announcer.Observe(Temperature("A/B"));
  EXPECT_FALSE(announcer.Forget("A_B")) << "nothing is announced before the platform serial";
  announcer.OnPlatformSerial("GW0001");
  EXPECT_FALSE(announcer.Forget("SN9"));
  EXPECT_FALSE(announcer.Forget("A/B")) << "a topic level has no '/'";
  const std::optional<std::vector<Publication>> cleared = announcer.Forget("A_B");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(ByTopic(*cleared).count("ha/sensor/tessaro_A_B/tmp117_temperature/config"), 1u);
  EXPECT_EQ(ByTopic(*cleared).count(std::string(kRoot) + "A_B/availability"), 1u);
}

// A removal command's answers, as the broker link would publish them.
class ChildRemovalTest : public AnnouncerForgetTest {
 protected:
  void SetUp() override {
    AnnouncerForgetTest::SetUp();
    removal_.OnPlatformSerial("GW0001");
  }

  std::vector<OutgoingMessage> answers_;
  ChildRemoval removal_{announcer_, "tessaro",
                        [this](OutgoingMessage message) { answers_.push_back(message); }};
};

TEST_F(ChildRemovalTest, TheRemoveTopicOfEachChildIsSubscribed) {
  EXPECT_EQ(removal_.Subscriptions(), std::vector<std::string>{"tessaro/GW0001/+/remove"});
}

TEST_F(ChildRemovalTest, ARemovalClearsTheChildAndAnswersRemovedOnItsResultTopic) {
  const std::vector<Publication> published =
      removal_.OnMessage(std::string(kRoot) + "SN1/remove", "");
  EXPECT_EQ(ByTopic(published).size(), sn1_.size());
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answers_[0].topic_suffix, "SN1/config/result");
  EXPECT_FALSE(answers_[0].retain);
  EXPECT_EQ(Json::parse(answers_[0].payload),
            Json::parse(R"({"command":"remove","accepted":true,"cleared":)" +
                        std::to_string(sn1_.size()) + "}"));
  EXPECT_TRUE(OfChild(announcer_.OnMessage("ha/status", "online"), "SN1").empty());
}

TEST_F(ChildRemovalTest, AChildNotAnnouncedIsRefusedWithTheReasonAndNothingPublished) {
  // One never seen, and one removed already.
  ASSERT_FALSE(removal_.OnMessage(std::string(kRoot) + "SN1/remove", "").empty());
  for (const char* child : {"SN9", "SN1"}) {
    answers_.clear();
    EXPECT_TRUE(removal_.OnMessage(kRoot + std::string(child) + "/remove", "now").empty()) << child;
    ASSERT_EQ(answers_.size(), 1u) << child;
    EXPECT_EQ(answers_[0].topic_suffix, std::string(child) + "/config/result");
    EXPECT_EQ(Json::parse(answers_[0].payload),
              Json({{"command", "remove"},
                    {"accepted", false},
                    {"reason", "unknown child device '" + std::string(child) +
                                   "': not announced to Home Assistant"}}));
  }
  EXPECT_EQ(OfChild(announcer_.OnConnected(), "SN2").size(), sn2_.size());
}

TEST_F(ChildRemovalTest, TopicsThatAreNotAChildsRemovalAreLeftAlone) {
  for (const char* topic : {"tessaro/GW0001/SN1/config/set", "tessaro/GW0001/SN1/remove/x",
                            "tessaro/GW0001/a/SN1/remove", "tessaro/GW0001//remove",
                            "tessaro/GW0001/remove", "tessaro/GW0002/SN1/remove", "ha/status"}) {
    EXPECT_TRUE(removal_.OnMessage(topic, "online").empty()) << topic;
  }
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(OfChild(announcer_.OnConnected(), "SN1").size(), sn1_.size());
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
