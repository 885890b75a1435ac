// The register list: its wire form, the two limits of the encoder, and the
// 7-bit length of the decoder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "device_gateway/gateway_protocol/agent_payloads.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/sensor_register.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// The text is stored character by character, not decoded: "0A0B" gives a value of four elements.
SensorRegister Register(unsigned short id, unsigned char event_id, const std::string& value) {
  return SensorRegister{id, event_id, std::vector<char>(value.begin(), value.end())};
}

std::string Value(const SensorRegister& reg) { return {reg.value.begin(), reg.value.end()}; }

// Gives the text of the Error, or "" when the write succeeded. Only Error is caught, so another
// exception fails the test. The caller's text is passed by reference so that it can be checked for
// leftovers of a failed write.
std::string ErrorOfWrite(std::string& text, const std::list<SensorRegister>& registers) {
  try {
    WriteData(text, registers);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(RegisterListTest, EncodesCountIdEventLengthAndTheValueUnchanged) {
  std::string text;
  WriteData(text, std::list<SensorRegister>{Register(0x8001, 0, "0A0B")});
  // Count 01, then id 0x8001 with its low byte first as 0180, event 00 and length 02: the length
  // counts bytes, so four characters give 2.
  EXPECT_EQ(text,
            "0101800002"
            "0A0B");

  std::list<SensorRegister> decoded;
  unsigned int pos = 0;
  ReadData(text, pos, decoded);
  ASSERT_EQ(decoded.size(), 1U);
  EXPECT_EQ(decoded.front(), Register(0x8001, 0, "0A0B"));
  EXPECT_EQ(pos, text.size());
}

TEST(RegisterListTest, ValueLimitIs255Characters) {
  std::string text;
  // 254 is the largest even length within the limit: 254 / 2 = 127 = 0x7F, the most that seven
  // length bits can hold. The ten characters before the value are count 2, id 4, event 2 and
  // length 2.
  EXPECT_EQ(ErrorOfWrite(text, {Register(1, 0, std::string(254, 'A'))}), "");
  EXPECT_EQ(text.substr(0, 10), "010100007F");
  EXPECT_EQ(text.size(), 10U + 254U);

  text = "KEEP";
  // The first register is valid, so this also shows that an error at a later register leaves no
  // trace of the earlier ones.
  EXPECT_EQ(ErrorOfWrite(text, {Register(1, 0, "00"), Register(2, 0, std::string(256, 'A'))}),
            "sensor register's value is too big");
  EXPECT_EQ(text, "KEEP");  // nothing half-written
}

TEST(RegisterListTest, OddValueTextIsRefusedBecauseItWouldShiftTheNextFields) {
  std::string text;
  EXPECT_EQ(ErrorOfWrite(text, {Register(1, 0, "ABC")}),
            "sensor register's value has an odd length");
  EXPECT_EQ(text, "");
}

TEST(RegisterListTest, CountLimitIs255Registers) {
  // Empty values are allowed and keep the case about the count alone; 255 is FF, the last count
  // that fits two digits.
  std::list<SensorRegister> registers(255, Register(1, 0, ""));
  std::string text;
  EXPECT_EQ(ErrorOfWrite(text, registers), "");
  EXPECT_EQ(text.substr(0, 2), "FF");

  registers.push_back(Register(1, 0, ""));
  text.clear();
  EXPECT_EQ(ErrorOfWrite(text, registers), "sensor registers are too many");
  EXPECT_EQ(text, "");
}

TEST(RegisterListTest, ConfigReplyWithTooBigRegisterLeavesNoHalfReply) {
  // The reply has fields ahead of its register list, so text would show them if they had been
  // appended before the list was refused.
  ChildDeviceConfigReplyPayload reply{3, 0x00030001, {Register(1, 0, std::string(256, '0'))}};
  std::string text = "05000023";
  EXPECT_THROW(WriteData(text, reply), Error);
  EXPECT_EQ(text, "05000023");
}

TEST(RegisterListTest, DecoderUsesOnlyTheLowSevenBitsOfTheLength) {
  // 0x81 & 0x7F = 1, so the value is one byte, "0A". The position ends at 2 + 4 + 2 + 2 + 2 = 12,
  // with "0B0C" left unread.
  const std::string text =
      "01"
      "0100"
      "00"
      "81"
      "0A0B0C";
  std::list<SensorRegister> decoded;
  unsigned int pos = 0;
  ReadData(text, pos, decoded);
  ASSERT_EQ(decoded.size(), 1U);
  EXPECT_EQ(Value(decoded.front()), "0A");
  EXPECT_EQ(pos, 12U);
}

TEST(RegisterListTest, DecoderReplacesTheListAndKeepsOnlyWholeRegistersOnError) {
  // Three old entries against two in the message: a decoder that only overwrote entries would
  // leave the third behind.
  std::list<SensorRegister> decoded = {Register(9, 9, "99"), Register(8, 8, "88"),
                                       Register(7, 7, "77")};
  unsigned int pos = 0;
  ReadData(std::string("02"
                       "010000010A"
                       "02000101FF"),
           pos, decoded);
  EXPECT_THAT(decoded, ::testing::ElementsAre(Register(1, 0, "0A"), Register(2, 1, "FF")));

  pos = 0;
  try {
    // The second register's length byte is cut short.
    ReadData(std::string("02"
                         "010000010A"
                         "0200010"),
             pos, decoded);
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "invalid message");
  }
  EXPECT_THAT(decoded, ::testing::ElementsAre(Register(1, 0, "0A")));
  // Count 2, first register 10, then id 4 and event 2 make 18. The text has 19 characters, so the
  // position stays at the start of the incomplete length field.
  EXPECT_EQ(pos, 18U);
}

TEST(RegisterListTest, StoredConfigurationWithBadDigitNamesTheCharacter) {
  std::list<SensorRegister> decoded;
  unsigned int pos = 0;
  try {
    ReadData(std::string("01"
                         "01z0000100"),
             pos, decoded);
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "not hex character: 'z'");
  }
  // The 'z' is at index 4 and the position ends just past it, unlike the cut-short field above,
  // where it does not move.
  EXPECT_EQ(pos, 5U);
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
