// Which topic a message goes to, what it carries, and how serial numbers
// from the radio network become topic levels.
#include "mqtt_bridge/topics.h"

#include <gtest/gtest.h>

#include "sensor_data_json/sensor_data_json_format.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// Builds the common input for the topic and payload tests. The data entry is a temperature while
// the optional event is a tap; the mismatch does not matter, because the topic depends on the
// feature and on whether events are present, not on their types.
pb::SensorDataMessage Reading(pb::SensorDataFeature feature, bool with_event) {
  pb::SensorDataMessage message;
  message.set_serial_number("SIMCHILD000003");
  message.set_child_number(3);
  message.set_timestamp(1714564800);
  message.set_feature(feature);
  pb::SensorData* data = message.add_data();
  data->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_TEMPERATURE);
  data->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_TMP117);
  data->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  data->set_double_value(21.5);
  if (with_event) message.add_events()->set_type(pb::SENSOR_EVENT_TYPE_SINGLE_TAP);
  return message;
}

// The last row has a detection that also carries an event and still expects "status", which pins
// the order of the checks: feature first, event count second. Logger data has no topic kind of its
// own, so its rows repeat the results of the rows without a feature.
TEST(TopicsTest, EachKindOfMessageHasItsTopicAndOnlyDetectionsAreRetained) {
  const struct {
    pb::SensorDataFeature feature;
    bool with_event;
    const char* suffix;
    bool retain;
  } cases[] = {
      {pb::SENSOR_DATA_FEATURE_NONE, false, "SIMCHILD000003/reading", false},
      {pb::SENSOR_DATA_FEATURE_LOGGER_DATA, false, "SIMCHILD000003/reading", false},
      {pb::SENSOR_DATA_FEATURE_NONE, true, "SIMCHILD000003/event", false},
      {pb::SENSOR_DATA_FEATURE_LOGGER_DATA, true, "SIMCHILD000003/event", false},
      {pb::SENSOR_DATA_FEATURE_CHILD_DETECTION, true, "SIMCHILD000003/status", true},
  };
  for (const auto& c : cases) {
    const OutgoingMessage outgoing = ToOutgoingMessage(Reading(c.feature, c.with_event));
    EXPECT_EQ(outgoing.topic_suffix, c.suffix) << c.feature << " " << c.with_event;
    EXPECT_EQ(outgoing.retain, c.retain) << c.suffix;
  }
}

TEST(TopicsTest, ThePayloadIsTheMonitorsJsonObject) {
  const pb::SensorDataMessage message = Reading(pb::SENSOR_DATA_FEATURE_NONE, false);
  const OutgoingMessage outgoing = ToOutgoingMessage(message);
  EXPECT_EQ(outgoing.payload, sensorctl::FormatSensorDataJson(message));
  // Comparing with the formatter alone would also pass if both sides were empty, so one known
  // field is looked up in the text as well.
  EXPECT_NE(outgoing.payload.find("\"serial_number\":\"SIMCHILD000003\""), std::string::npos);
  EXPECT_EQ(outgoing.serial_number, "SIMCHILD000003");
  EXPECT_EQ(outgoing.child_number, 3);
  EXPECT_EQ(outgoing.timestamp, 1714564800);
}

// Replacement works per byte, not per character: the two bytes of "\xc3\xa9" give two underscores,
// so "\xc3\xa9t\xff" becomes "__t_". A space is printable ASCII and stays.
TEST(TopicsTest, ASerialNumberBecomesOnePlainTopicLevel) {
  const struct {
    const char* serial;
    const char* level;
  } cases[] = {
      {"SIMCHILD000001", "SIMCHILD000001"},
      {"", "unknown"},
      {"A/B", "A_B"},
      {"A+#B", "A__B"},
      {"A\nB\x7f", "A_B_"},
      {"\xc3\xa9t\xff", "__t_"},
      {"NSX-0123 456", "NSX-0123 456"},
  };
  for (const auto& c : cases) EXPECT_EQ(TopicLevel(c.serial), c.level) << c.serial;
  // The slash in "site/7" survives because a prefix may span several levels, while the one in
  // "NSX/1" is replaced because a serial number must stay within one level.
  EXPECT_EQ(GatewayStatusTopic("site/7", "NSX/1"), "site/7/NSX_1/status");
  EXPECT_EQ(TopicRoot("tessaro", "NSX0123456789"), "tessaro/NSX0123456789/");
}

// The byte strings each reach a different check. "\xc0\xaf" is an overlong form of "/",
// "\xed\xa0\x80" is the surrogate U+D800, "\xf4\x90\x80\x80" is U+110000, just past the last code
// point, and "\xef\xbf\xbf" is U+FFFF. "\xc2\x85" is well-formed UTF-8 but encodes the control
// character U+0085.
TEST(TopicsTest, APrefixMustStartPlainTopics) {
  const struct {
    const char* prefix;
    const char* problem;  // part of the reason, or "" when accepted
  } cases[] = {
      {"tessaro", ""},
      {"farm/north", ""},
      {"", "empty"},
      {"a/+/b", "wildcard"},
      {"a/#", "wildcard"},
      {"$SYS", "'$'"},
      {"/a", "empty level"},
      {"a/", "empty level"},
      {"a//b", "empty level"},
      // Brokers refuse such topics and close the connection.
      {"farm\nnorth", "control character"},
      {"farm\tnorth", "control character"},
      {"a\x7f", "control character"},
      {"a\xc2\x85", "control character"},
      {"a\xff", "not valid UTF-8"},
      {"caf\xe9", "not valid UTF-8"},
      {"a\xc3", "not valid UTF-8"},
      {"a\xc0\xaf", "not valid UTF-8"},
      {"a\xed\xa0\x80", "not valid UTF-8"},
      {"a\xf4\x90\x80\x80", "not valid UTF-8"},
      {"a\xef\xbf\xbf", "non-character"},
      {"caf\xc3\xa9/\xe2\x82\xac", ""},
  };
  for (const auto& c : cases) {
    const std::string problem = TopicPrefixProblem(c.prefix);
    // Accepted prefixes need an exact comparison: find("") succeeds in any string, so the search
    // below would pass even if a reason came back.
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << c.prefix;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.prefix << ": " << problem;
    }
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
