// ChildDeviceJoined: the option entries that make a node a repeater or put it
// behind one, and an encoder whose output the decoder reads back.
#include <gtest/gtest.h>

#include <string>

#include "device_gateway/gateway_protocol/child_device_joined_payload.h"
#include "device_gateway/gateway_protocol/error.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// node 09, serial "ABCDEFGHIJKLMN", firmware 1.2, child number 3
const std::string kFixedPart =
    "09"
    "4142434445464748494A4B4C4D4E"
    "010203";

// One options text with the decoded fields it must produce. The options text starts with a
// one-byte length that counts units of two bytes, so "02" announces four bytes of entries. Each
// entry is a type byte, a value length in bytes, and the value.
struct OptionCase {
  const char* options;  // options length and entries
  NodeType node_type;
  // 0 when the node is not behind a repeater.
  unsigned char repeater_child_number;
};

class JoinedOptionTest : public ::testing::TestWithParam<OptionCase> {};

// The fixed part is the same for each case, so only the options decide the last two decoded
// fields.
TEST_P(JoinedOptionTest, OptionEntriesSetNodeTypeAndRepeater) {
  const OptionCase& c = GetParam();
  const std::string text = kFixedPart + c.options;
  ChildDeviceJoinedPayload payload;
  payload.node_type = NodeType::kRepeater;  // stale values from an earlier join
  // The decoder must reset both fields itself: with options "00" no entry would overwrite 99.
  payload.repeater_child_number = 99;
  unsigned int pos = 0;
  ReadData(text, pos, payload);
  // Holds even where an entry overruns the announced area, because the position follows the
  // entries actually read.
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(payload.node_id, 9);
  EXPECT_EQ(payload.serial_number, "ABCDEFGHIJKLMN");
  EXPECT_EQ(payload.firmware_version_major, 1);
  EXPECT_EQ(payload.firmware_version_minor, 2);
  EXPECT_EQ(payload.child_number, 3);
  EXPECT_EQ(payload.node_type, c.node_type);
  EXPECT_EQ(payload.repeater_child_number, c.repeater_child_number);
  // None of the entry types used in these cases contributes a sensor id.
  EXPECT_TRUE(payload.option_sensor_ids.empty());
}

// In "02" "02020500" the area is four bytes: type 02, value length 02, value 0500, low byte first,
// hence repeater 5. With "01" "02020600" the area is only two bytes, yet the entry that starts
// inside it is still read to its end and gives 6. The 07 entry shows that an unknown type is
// stepped over by its own length, so the 0100 after it still takes effect.
INSTANTIATE_TEST_SUITE_P(
    Options, JoinedOptionTest,
    ::testing::Values(OptionCase{"00", NodeType::kSensor, 0},  // direct sensor node
                      OptionCase{"02"
                                 "02020500",
                                 NodeType::kSensor, 5},  // behind repeater 5
                      OptionCase{"01"
                                 "0100",
                                 NodeType::kRepeater, 0},  // a repeater
                      OptionCase{"03"
                                 "0702ABCD"
                                 "0100",
                                 NodeType::kRepeater, 0},  // unknown entry skipped
                      OptionCase{"01"
                                 "02020600",
                                 NodeType::kSensor, 6},  // entry read whole past area
                      OptionCase{"02"
                                 "0100"
                                 "0100",
                                 NodeType::kRepeater, 0}));

TEST(ChildDeviceJoinedTest, EntryRunningPastTheMessageIsInvalid) {
  // The cuts fall, in order, before the type, before the value length, before the value and in the
  // middle of the value. The last text has an unknown entry that claims three bytes where two
  // follow, so skipping needs the same bounds check as reading.
  for (const char* options : {"01",
                              "01"
                              "02",
                              "01"
                              "0202",
                              "01"
                              "020205",
                              "02"
                              "0703AABB"}) {
    const std::string text = kFixedPart + options;
    ChildDeviceJoinedPayload payload;
    unsigned int pos = 0;
    try {
      ReadData(text, pos, payload);
      // FAIL returns from the test, so the first text that is wrongly accepted ends the loop; a
      // wrong message below lets it go on.
      FAIL() << options;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "invalid message") << options;
    }
  }
}

TEST(ChildDeviceJoinedTest, EncoderWritesEntriesTheDecoderReadsBack) {
  struct Case {
    NodeType node_type;
    unsigned char repeater_child_number;
    const char* options;
  };
  for (const Case& c : {Case{NodeType::kSensor, 0, "00"}, Case{NodeType::kSensor, 5, "0202020500"},
                        Case{NodeType::kRepeater, 0, "010100"}}) {
    ChildDeviceJoinedPayload payload;
    payload.node_id = 9;
    payload.node_type = c.node_type;
    payload.repeater_child_number = c.repeater_child_number;
    payload.serial_number = "ABCDEFGHIJKLMN";
    payload.firmware_version_major = 1;
    payload.firmware_version_minor = 2;
    payload.child_number = 3;
    std::string text;
    WriteData(text, payload);
    // The exact text pins the length unit too: the four-byte repeater entry is announced as 02,
    // the two-byte 0100 as 01.
    EXPECT_EQ(text, kFixedPart + c.options);

    // A fresh payload, so that matching values can come only from the text.
    ChildDeviceJoinedPayload decoded;
    unsigned int pos = 0;
    ReadData(text, pos, decoded);
    EXPECT_EQ(decoded.node_type, c.node_type);
    EXPECT_EQ(decoded.repeater_child_number, c.repeater_child_number);
    EXPECT_EQ(decoded.serial_number, payload.serial_number);
    EXPECT_EQ(decoded.child_number, 3);
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
