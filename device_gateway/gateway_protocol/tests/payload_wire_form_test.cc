// The wire form of the header and of every payload record: each is encoded
// to a text written out by hand from the field tables, decodes back from it
// (in either digit case, with trailing characters ignored), and re-encodes
// to the same text.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/message_header.h"
#include "device_gateway/gateway_protocol/payloads.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// Checks the hex text of the message header and the payload records against literals, in both
// directions. Most cases go through ExpectWireForm, which encodes a record, decodes the text again
// and compares the re-encoded result; the remaining tests cover whole replies, the child number
// list, a truncated message and printed names. Numbers wider than a byte are written low byte
// first, and the records are filled by position, so the order of their members matters here.
constexpr char kTime100000000[] = "00E1F50500000000";
constexpr char kSerialText[] = "ABCDEFGHIJKLMN";
// Each character is sent as its ASCII code, A as 41 up to N as 4E, so 14 characters take 28
// digits.
constexpr char kSerialHex[] = "4142434445464748494A4B4C4D4E";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::list<SensorRegister> OneRegister() {
  SensorRegister reg;
  reg.id = 0x0001;
  // The value holds hex digits as characters, not bytes; they reappear unchanged as the final 0A0B
  // of kOneRegisterHex.
  reg.value = {'0', 'A', '0', 'B'};
  return {reg};
}
constexpr char kOneRegisterHex[] = "01010000020A0B";

// Comparing texts rather than records means a record type needs no equality operator, only
// WriteData and ReadData.
template <typename Record>
void ExpectWireForm(const Record& record, const std::string& wire) {
  std::string text = "";
  WriteData(text, record);
  EXPECT_EQ(text, wire);

  for (const std::string& received : {wire + "99", Lower(wire)}) {
    Record decoded;
    unsigned int pos = 0;
    ReadData(received, pos, decoded);
    // The position must stop right after the record, so the appended 99 stays unread.
    EXPECT_EQ(pos, wire.size());
    std::string again;
    WriteData(again, decoded);
    // Register values are raw text and keep the case they arrived in.
    EXPECT_EQ(Lower(again), Lower(wire)) << "decoded from " << received;
    // The exact comparison is left out for lower-case input, because register values would come
    // back in lower case.
    if (received != Lower(wire)) {
      EXPECT_EQ(again, wire);
    }
  }
}

TEST(PayloadWireFormTest, HeaderRepeatsSequenceAndCarriesUnsentData) {
  ExpectWireForm(MessageHeader{7, kUnsentChildDeviceConfig, 3, MessageType::kTimeInfoReply},
                 "07010311");
  // An unknown type survives decoding for the endpoint to log it.
  MessageHeader header;
  unsigned int pos = 0;
  ReadData(std::string("01000030"), pos, header);
  EXPECT_EQ(static_cast<unsigned int>(header.message_type), 0x30U);
}

TEST(PayloadWireFormTest, AgentReplies) {
  ExpectWireForm(NackPayload{kNackReasonCrcError}, "01");
  // 100000000 is 0x05F5E100, sent as eight bytes from the lowest: 00 E1 F5 05, then four zero
  // bytes.
  ExpectWireForm(TimeInfoReplyPayload{100000000}, kTime100000000);
  // Bit n stands for child n + 1: 0x5 has bits 0 and 2 set, giving a count of 02 and the children
  // 01 and 03.
  ExpectWireForm(ChildNumberListReplyPayload{2, 0x5}, "020103");
  ExpectWireForm(ChildDeviceConfigReplyPayload{3, 0x00030001, OneRegister()},
                 std::string("0301000300") + kOneRegisterHex);
}

TEST(PayloadWireFormTest, ParentDeviceRequests) {
  // The 16-bit 0x1234 appears as 3412, between single bytes that are written as they are.
  ExpectWireForm(ParentDeviceInfoPayload{2, 1, 3, 0x1234, 5, kSerialText},
                 std::string("020103341205") + kSerialHex);
  ExpectWireForm(ParentDeviceLoggingRequestPayload{100000000, 3, 0x10, 0x20, 0x30},
                 std::string(kTime100000000) + "03102030");
  ExpectWireForm(ChildDeviceConfigRequestPayload{7}, "07");
  ExpectWireForm(ParentDeviceAcceptedChildDeviceConfigPayload{0x00030001}, "01000300");
}

TEST(PayloadWireFormTest, ChildDeviceReports) {
  ExpectWireForm(ChildDeviceAcceptedConfigPayload{0x00030001, 2}, "0100030002");
  ExpectWireForm(ChildDeviceOfflinedPayload{9}, "09");
  ExpectWireForm(ChildDeviceErrorPayload{9, 100000000, 1, 2},
                 std::string("09") + kTime100000000 + "0102");
  ExpectWireForm(ChildDeviceLoggingRequestPayload{9, 100000000, 6, 1, 2},
                 std::string("09") + kTime100000000 + "060102");
  // Negative values are sent as two's complement bytes: -70 is 256 - 70 = 186, or BA, and -2 is
  // FE.
  ExpectWireForm(ChildDeviceStatePayload{3, 9, 1, -70, -2, 100000000, 0x00030001, 0x00030002},
                 std::string("030901BAFE") + kTime100000000 + "0100030002000300");
  // The first-part and last-part flags may be set together and combine to 03.
  ExpectWireForm(
      SensorDataPayload{9, kSensorDataFirstPart | kSensorDataLastPart, 100000000, OneRegister()},
      std::string("0903") + kTime100000000 + kOneRegisterHex);
}

TEST(PayloadWireFormTest, ReplyTextsOfTheConversation) {
  struct Case {
    MessageHeader header;
    std::string payload;
    const char* text;
  };
  auto encoded = [](const auto& record) {
    std::string text;
    WriteData(text, record);
    return text;
  };
  const Case cases[] = {
      {{5, 0, 0, MessageType::kAck}, "", "05000000"},
      {{5, 0, 0, MessageType::kNack}, encoded(NackPayload{kNackReasonCrcError}), "0500000101"},
      {{3, 0, 0, MessageType::kNack},
       encoded(NackPayload{kNackReasonUnsupportedProtocolVersion}),
       "0300000120"},
      {{7, 0, 0, MessageType::kTimeInfoReply},
       encoded(TimeInfoReplyPayload{100000000}),
       "0700001100E1F50500000000"},
      {{2, kUnsentShutdown, 0, MessageType::kChildNumberListReply},
       encoded(ChildNumberListReplyPayload{0, (1ULL << 0) | (1ULL << 2) | (1ULL << 63)}),
       "0202002103010340"},
  };
  // Header and payload are encoded separately and simply joined, with nothing between them; the
  // CRC is not part of these texts.
  for (const Case& c : cases) {
    std::string text;
    WriteData(text, c.header);
    text += c.payload;
    EXPECT_EQ(text, c.text);
  }
}

TEST(ChildNumberListReplyTest, EncoderCountsTheSetBitsNotTheCountField) {
  std::string text;
  // The count of 200 is ignored. Bits 0, 2 and 63 give three children, 1, 3 and 64 (hex 40), so
  // the list cannot disagree with its count.
  WriteData(text, ChildNumberListReplyPayload{200, (1ULL << 0) | (1ULL << 2) | (1ULL << 63)});
  EXPECT_EQ(text, "03010340");
  text.clear();
  WriteData(text, ChildNumberListReplyPayload{});
  EXPECT_EQ(text, "00");
}

TEST(ChildNumberListReplyTest, DecoderRefusesChildNumbersWithoutABit) {
  // Only children 1 to 64 have a bit in the mask. The cases are child 0, child 65 (hex 41), and
  // child 255 followed by a valid child 1, which does not save the message.
  for (const char* text : {"0100", "0141", "02FF01"}) {
    ChildNumberListReplyPayload payload;
    unsigned int pos = 0;
    EXPECT_THROW(ReadData(std::string(text), pos, payload), Error) << text;
  }
  ChildNumberListReplyPayload payload;
  unsigned int pos = 0;
  // The children 64, 1 and 3 arrive out of order, which is accepted; the mask does not keep their
  // order.
  ReadData(std::string("03400103"), pos, payload);
  EXPECT_EQ(payload.count, 3);
  EXPECT_EQ(payload.child_numbers, (1ULL << 63) | 1ULL | (1ULL << 2));
}

TEST(SensorDataPayloadTest, MessageEndingAfterTheTimeLacksTheRegisterCount) {
  const std::string text = std::string("0903") + kTime100000000;
  SensorDataPayload payload;
  unsigned int pos = 0;
  try {
    ReadData(text, pos, payload);
    FAIL() << "no exception";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "invalid message");
  }
  // The fields before the missing count were consumed, so the position stands at the end of the
  // text, 4 + 16 = 20 characters, and not back at the start.
  EXPECT_EQ(pos, text.size());
}

TEST(SensorIdTest, PrintedNames) {
  EXPECT_STREQ(ConvertSensorIdToCString(SensorId::kChildDevice), "child-device");
  EXPECT_STREQ(ConvertSensorIdToCString(SensorId::kAdxl343), "adxl343");
  EXPECT_STREQ(ConvertSensorIdToCString(SensorId::kOpt3001), "opt3001");
  EXPECT_STREQ(ConvertSensorIdToCString(SensorId::kSi7021), "si7021");
  EXPECT_STREQ(ConvertSensorIdToCString(SensorId::kMrms501a), "mrms501a");
  EXPECT_STREQ(ConvertSensorIdToCString(SensorId::kTmp117), "tmp117");
  EXPECT_STREQ(ConvertSensorIdToCString(SensorId::kAds1115Pb36), "ads1115-pb36");
  // 4094 is 0xFFE, the neighbour of 0xFFF below, which has no name of its own.
  EXPECT_STREQ(ConvertSensorIdToCString(static_cast<SensorId>(4094)), "repeater-device");
  EXPECT_STREQ(ConvertSensorIdToCString(static_cast<SensorId>(7)), "unknown");
  EXPECT_STREQ(ConvertSensorIdToCString(static_cast<SensorId>(0xFFF)), "unknown");
  EXPECT_STREQ(ConvertNodeTypeToCString(NodeType::kRepeater), "repeater");
  EXPECT_STREQ(ConvertNodeTypeToCString(NodeType::kSensor), "sensor");
  // An unlisted node type is printed as a sensor, unlike an unlisted sensor id, which is printed
  // as "unknown".
  EXPECT_STREQ(ConvertNodeTypeToCString(static_cast<NodeType>(2)), "sensor");
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
