// The field codec: values, byte order, both digit cases, and the position
// rules when a field runs past the end or holds a bad digit.
#include "device_gateway/gateway_protocol/field_codec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "device_gateway/gateway_protocol/error.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// Gives the same characters as a vector, to reach the overloads that take std::vector<char>.
std::vector<char> Chars(const std::string& text) { return {text.begin(), text.end()}; }

// Runs `read` and returns the Error text ("" when nothing was thrown).
template <typename Read>
std::string ErrorOf(Read read) {
  try {
    read();
  } catch (const Error& e) {
    return e.what();
  }
  // An empty result stands for success, which lets the callers compare good and bad cases in the
  // same way.
  return "";
}

// Bytes come lowest first: "3412" is 0x34 then 0x12, hence 0x1234, and "FEFF" is 0xFFFE, which is
// -2 as a signed 16-bit value. Each read advances the position, so it is set back to 0 before the
// next text.
TEST(FieldCodecTest, IntegersAreLittleEndianTwosComplementInEitherCase) {
  unsigned int pos = 0;
  EXPECT_EQ(ReadUint16("3412", pos), 0x1234);
  EXPECT_EQ(pos, 4U);
  pos = 0;
  EXPECT_EQ(ReadUint16("cdAB", pos), 0xABCD);
  pos = 0;
  EXPECT_EQ(ReadInt16("FEFF", pos), -2);
  pos = 0;
  EXPECT_EQ(ReadInt8("80", pos), -128);
  pos = 0;
  EXPECT_EQ(ReadUint8("ff", pos), 0xFF);
  pos = 0;
  EXPECT_EQ(ReadUint32("01000000", pos), 1U);
  pos = 0;
  EXPECT_EQ(ReadInt32("FFFFFF7F", pos), 0x7FFFFFFF);
  pos = 0;
  EXPECT_EQ(ReadUint64("0807060504030201", pos), 0x0102030405060708ULL);
  pos = 0;
  EXPECT_EQ(ReadInt64("FFFFFFFFFFFFFFFF", pos), -1);
  EXPECT_EQ(pos, 16U);
}

TEST(FieldCodecTest, ReadDataFormsReadStringsAndCharVectorsAlike) {
  // Four fields back to back: 0A, FEFF, 78563412 and 0000000000000080, which are 2 + 4 + 8 + 16 =
  // 30 characters. The type of the output variable selects the width.
  const std::string text = "0AFEFF785634120000000000000080";
  for (int form = 0; form < 2; ++form) {
    unsigned int pos = 0;
    unsigned char u8 = 0;
    short s16 = 0;
    unsigned int u32 = 0;
    long long s64 = 0;
    if (form == 0) {
      ReadData(text, pos, u8);
      ReadData(text, pos, s16);
      ReadData(text, pos, u32);
      ReadData(text, pos, s64);
    } else {
      const std::vector<char> chars = Chars(text);
      ReadData(chars, pos, u8);
      ReadData(chars, pos, s16);
      ReadData(chars, pos, u32);
      ReadData(chars, pos, s64);
    }
    EXPECT_EQ(u8, 0x0A);
    EXPECT_EQ(s16, -2);
    EXPECT_EQ(u32, 0x12345678U);
    EXPECT_EQ(s64, static_cast<long long>(0x8000000000000000ULL));
    EXPECT_EQ(pos, text.size());
  }
}

TEST(FieldCodecTest, WritersAppendUpperCaseLeastSignificantByteFirst) {
  // The existing character must survive, which shows that writers append and do not replace.
  std::string text = "X";
  WriteUint32(text, 0x0A0B);
  EXPECT_EQ(text, "X0B0A0000");
  text.clear();
  WriteInt64(text, -1);
  EXPECT_EQ(text, std::string(16, 'F'));
  text.clear();
  WriteUint8(text, 0xAB);
  WriteInt8(text, -1);
  WriteUint16(text, 0x1234);
  WriteInt16(text, -2);
  WriteInt32(text, -2);
  WriteUint64(text, 0x0102030405060708ULL);
  EXPECT_EQ(text, "ABFF3412FEFFFEFFFFFF0807060504030201");

  std::vector<char> chars;
  // The argument's type decides how many characters are written, so the casts matter: two bytes
  // give EFBE, one byte gives 80, and the plain int 1 takes four bytes, 01000000.
  WriteData(chars, static_cast<unsigned short>(0xBEEF));
  WriteData(chars, static_cast<signed char>(-128));
  WriteData(chars, 1);
  EXPECT_EQ(std::string(chars.begin(), chars.end()), "EFBE8001000000");
}

// Exactly enough, one short, and a bad digit, for each width.
struct BoundaryCase {
  const char* text;
  unsigned int start;
  int width;  // bytes
  // Expected Error text; "" means that the read succeeds.
  const char* error;
  unsigned int end;  // position afterwards
};

// GoogleTest finds this by its name and uses it to describe a failing case in readable form.
void PrintTo(const BoundaryCase& c, std::ostream* os) {
  *os << "'" << c.text << "' at " << c.start << ", " << c.width << " bytes";
}

class FieldBoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

// Shows the two failure modes by the position. A field that does not fit is refused before
// anything is consumed, so the position stays at the start. A bad digit is found while reading, so
// the position has already moved past it: "12G4" read from 0 stops at 3.
TEST_P(FieldBoundaryTest, ChecksTheWholeFieldBeforeReading) {
  const BoundaryCase& c = GetParam();
  const std::string text = c.text;
  unsigned int pos = c.start;
  const std::string error = ErrorOf([&] {
    switch (c.width) {
      case 1:
        ReadUint8(text, pos);
        break;
      case 2:
        ReadUint16(text, pos);
        break;
      case 4:
        ReadUint32(text, pos);
        break;
      // Reached by the eight-byte cases.
      default:
        ReadUint64(text, pos);
        break;
    }
  });
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(pos, c.end);
}

// The starts at 4 and 7 leave nothing to read, and 7 is already beyond the end, where an unsigned
// size minus position would wrap to a huge number. From 0xFFFFFFFE, adding four characters wraps
// to 2 in 32 bits, which would look like a fit in a text of four. Both must still be refused with
// the position unchanged.
INSTANTIATE_TEST_SUITE_P(
    AllWidths, FieldBoundaryTest,
    ::testing::Values(
        BoundaryCase{"12", 0, 1, "", 2}, BoundaryCase{"1", 0, 1, "invalid message", 0},
        BoundaryCase{"1G", 0, 1, "not hex character: 'G'", 2}, BoundaryCase{"xx1234", 2, 2, "", 6},
        BoundaryCase{"12345", 2, 2, "invalid message", 2},
        BoundaryCase{"1234", 4, 2, "invalid message", 4},
        BoundaryCase{"1234", 7, 2, "invalid message", 7},
        BoundaryCase{"12G4", 0, 2, "not hex character: 'G'", 3},
        BoundaryCase{"12345678", 0, 4, "", 8}, BoundaryCase{"1234567", 0, 4, "invalid message", 0},
        BoundaryCase{"1234567 ", 0, 4, "not hex character: ' '", 8},
        BoundaryCase{"0123456789abcdef", 0, 8, "", 16},
        BoundaryCase{"0123456789abcde", 0, 8, "invalid message", 0},
        BoundaryCase{"g123456789abcdef", 0, 8, "not hex character: 'g'", 1},
        BoundaryCase{"1234", 0xFFFFFFFE, 2, "invalid message", 0xFFFFFFFE}));

TEST(FieldCodecTest, StringFieldsDecodeEveryByteIncludingZero) {
  const std::string text = "41420043";
  unsigned int pos = 0;
  // The count is in decoded bytes, so 4 consumes eight characters. The expected string needs its
  // explicit length, because construction from a plain literal would stop at the zero byte.
  EXPECT_EQ(ReadString(text, pos, 4), std::string("AB\0C", 4));
  EXPECT_EQ(pos, 8U);

  std::string value;
  pos = 2;
  ReadData(Chars(text), pos, 2, value);
  EXPECT_EQ(value, std::string("B\0", 2));

  pos = 0;
  // Five bytes need ten characters and only eight exist.
  EXPECT_EQ(ErrorOf([&] { ReadString(text, pos, 5); }), "invalid message");
  EXPECT_EQ(pos, 0U);
  pos = 0;
  EXPECT_EQ(ErrorOf([&] { ReadString("414x", pos, 2); }), "not hex character: 'x'");
  EXPECT_EQ(pos, 4U);
  // A count whose character length does not fit 32 bits is still refused.
  pos = 0;
  // Doubled, the count is 0x100000004; cut to 32 bits that is 4, which would fit into the eight
  // characters.
  EXPECT_EQ(ErrorOf([&] { ReadString(text, pos, 0x80000002U); }), "invalid message");
}

// A serial number is 14 bytes, two characters each. Starting at 2 leaves only 26 characters, so
// the read is refused and the position stays.
TEST(FieldCodecTest, SerialNumberNeedsTwentyEightCharacters) {
  std::string text;
  WriteString(text, "SN-0123456789A");
  ASSERT_EQ(text.size(), 28U);
  unsigned int pos = 0;
  EXPECT_EQ(ReadSerialNumber(text, pos), "SN-0123456789A");
  std::string serial;
  pos = 2;
  EXPECT_EQ(ErrorOf([&] { ReadSerialNumber(text, pos, serial); }), "invalid message");
  EXPECT_EQ(pos, 2U);
}

// For raw blocks the count is in characters, not bytes: 6 takes the whole of "0A0B0C". The former
// contents of the block are replaced.
TEST(FieldCodecTest, RawBlocksAreCopiedUndecoded) {
  std::vector<char> block = Chars("old contents");
  unsigned int pos = 0;
  ReadData(std::string("0A0B0C"), pos, 6, block);
  EXPECT_EQ(std::string(block.begin(), block.end()), "0A0B0C");
  EXPECT_EQ(pos, 6U);

  pos = 1;
  ReadData(Chars("x?zq"), pos, 2, block);  // not looked at
  EXPECT_EQ(std::string(block.begin(), block.end()), "?z");
  EXPECT_EQ(pos, 3U);

  pos = 1;
  // From position 1 only three characters remain.
  EXPECT_EQ(ErrorOf([&] { ReadData(std::string("0A0B"), pos, 4, block); }), "invalid message");
  EXPECT_EQ(pos, 1U);

  std::string text = "01";
  WriteData(text, Chars("0a0B"));
  // The lower-case digit stays as it is, since the block is not decoded and encoded again.
  EXPECT_EQ(text, "010a0B");
  std::vector<char> chars = Chars("01");
  // Into a character vector a string is appended as it stands, whereas the overload that writes a
  // string into a string encodes each character as two digits.
  WriteData(chars, std::string("AB"));
  WriteData(chars, Chars("cd"));
  EXPECT_EQ(std::string(chars.begin(), chars.end()), "01ABcd");
}

TEST(FieldCodecTest, StringWritersEncodeEachCharacterAsOneByte) {
  std::string text;
  // The zero byte must not end the text, and '\xff' must give just FF even where char is signed.
  WriteData(text, std::string("A\0\xff", 3));
  const unsigned char bytes[] = {0x00, 0x7F, 0x80};
  WriteBytes(text, bytes, 3);
  EXPECT_EQ(text, "4100FF007F80");
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
