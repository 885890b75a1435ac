// Line framing: the CRC, the format checks of both directions, the verbose
// log lines and the CRC-mismatch warning.
#include "device_gateway/gateway_protocol/io_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "device_gateway/gateway_protocol/crc_ccitt.h"
#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/field_codec.h"
#include "device_gateway/gateway_protocol/tests/memory_io_port.h"
#include "device_gateway/platform/tests/log_capture.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Pins down the CRC routine and the way IOPort wraps message text in a CRC-protected line and
// unwraps it again. The tests drive WriteLineCrc and ReadLineCrc through a MemoryIOPort, which
// hands over queued lines and records written ones, while a LogCapture collects what is logged on
// the way. Some expected CRC fields are computed with the same routine the port relies on, so the
// literal values in the CRC tests are what anchor the rest.
unsigned short CrcOf(const std::string& text) {
  return CalculateCrcCcitt(reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<unsigned int>(text.size()), kCrcCcittInitialValue);
}

// The CRC field of `text` as the agent writes it.
std::string CrcField(const std::string& text) {
  std::string field;
  // The field goes out low byte first: the CRC 0xAE20 of "05000000" becomes the characters 20AE.
  WriteUint16(field, CrcOf(text));
  return field;
}

std::string Lower(std::string text) {
  // std::tolower is only defined for EOF and unsigned char values, so a possibly negative char is
  // converted first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(CrcCcittTest, IsCrc16CcittFalse) {
  EXPECT_EQ(CrcOf("123456789"), 0x29B1);
  // With no input the register keeps its initial value, which is why an empty text is framed as
  // FFFF.
  EXPECT_EQ(CrcOf(""), 0xFFFF);
  EXPECT_EQ(CrcOf("05000000"), 0xAE20);
  // Over the characters as they stand: the digit case matters.
  EXPECT_NE(CrcOf("0a"), CrcOf("0A"));
  // A running CRC continues where the previous call stopped.
  const std::string text = "123456789";
  const unsigned short first = CalculateCrcCcitt(
      reinterpret_cast<const unsigned char*>(text.data()), 4, kCrcCcittInitialValue);
  // Four bytes, then the remaining five with the first result as the start value, must equal one
  // pass over all nine.
  EXPECT_EQ(CalculateCrcCcitt(reinterpret_cast<const unsigned char*>(text.data()) + 4, 5, first),
            0x29B1);
}

TEST(CrcCcittTest, TableEntriesFollowThePolynomial) {
  // One-byte inputs from a zero register expose the table entries.
  for (unsigned int i : {1U, 255U}) {
    const unsigned char byte = static_cast<unsigned char>(i);
    // Entry 1 is the polynomial 0x1021 itself; entry 255 checks the far end of the table.
    const unsigned short expected = i == 1 ? 0x1021 : 0x1EF0;
    EXPECT_EQ(CalculateCrcCcitt(&byte, 1, 0), expected) << i;
  }
}

TEST(IOPortTest, WriteLineCrcFramesTheTextWithItsCrcField) {
  MemoryIOPort port;
  port.WriteLineCrc("05000000");
  port.WriteLineCrc("");
  // An empty text is still a valid line, made up of the CRC field alone.
  EXPECT_THAT(port.written(), ElementsAre(":0500000020AE\r", ":FFFF\r"));
}

TEST(IOPortTest, WriteLineCrcRefusesNonHexTextAndSendsNothing) {
  MemoryIOPort port;
  try {
    port.WriteLineCrc("05x0");
    FAIL() << "no exception";
  } catch (const Error& e) {
    // The quoted data already carries the CRC field.
    EXPECT_EQ(e.what(), "invalid format: write data='05x0" + CrcField("05x0") + "'");
  }
  // The format check has to come before the write, otherwise a refused line would already be out.
  EXPECT_THAT(port.written(), IsEmpty());
}

TEST(IOPortTest, ReadLineCrcAcceptsBothDigitCasesAndStripsTheCrc) {
  MemoryIOPort port;
  port.Receive("0500000020ae");
  port.Receive("FFFF");
  // The CRC is taken over the lower-case "0a", so the port must check the characters as received;
  // converting them to upper case first would give a different CRC.
  port.Receive("0a" + Lower(CrcField("0a")));
  EXPECT_EQ(port.ReadLineCrc(), "05000000");
  EXPECT_EQ(port.ReadLineCrc(), "");
  EXPECT_EQ(port.ReadLineCrc(), "0a");
}

// Malformed lines: the error text for each.
struct BadLineCase {
  const char* line;
  const char* error;
};

class ReadLineCrcErrorTest : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(ReadLineCrcErrorTest, RejectsTheLineWithItsText) {
  MemoryIOPort port;
  port.Receive(GetParam().line);
  try {
    port.ReadLineCrc();
    FAIL() << "no exception";
  } catch (const MalformedLineError& e) {  // an Error, and line damage for the endpoint
    EXPECT_STREQ(e.what(), GetParam().error);
  }
}

// "ABC" and the empty line cannot hold the four-character CRC field. "FFF " is long enough but
// ends in a space, so it fails on format instead. The line feed case shows that a valid line with
// one extra character at its end is refused too, and that the text quotes it unescaped.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineCrcErrorTest,
    ::testing::Values(BadLineCase{"ABC", "invalid data length: 3"},
                      BadLineCase{"", "invalid data length: 0"},
                      BadLineCase{"12G4FFFF", "invalid format: read data='12G4FFFF'"},
                      BadLineCase{"0500000020AE\n", "invalid format: read data='0500000020AE\n'"},
                      BadLineCase{"FFF ", "invalid format: read data='FFF '"}));

TEST(IOPortTest, CrcMismatchLogsTheLineAndThrowsCrcError) {
  LogCapture capture;
  MemoryIOPort port;
  // This is the right CRC value with its bytes in the wrong order, high byte first.
  port.Receive("05000000AE20");
  try {
    port.ReadLineCrc();
    FAIL() << "no exception";
  } catch (const CrcError& e) {
    // The received field comes first, the computed one second, both in the byte order of the line.
    EXPECT_STREQ(e.what(), "CRC mismatch: AE20, 20AE");
  }
  const auto lines = capture.TakeLines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_THAT(lines[0], HasSubstr(" WARNING: "));
  // MatchesRegex has to match the whole log line, so nothing may follow the quoted data.
  EXPECT_THAT(lines[0], MatchesRegex(".*: crc-error\\([0-9]+\\): data='05000000AE20'"));
}

TEST(IOPortTest, CrcMismatchQuotesTheReceivedFieldAsItStood) {
  MemoryIOPort port;
  port.Receive("05000000ae21");
  try {
    port.ReadLineCrc();
    FAIL() << "no exception";
  } catch (const CrcError& e) {
    // Only the computed field is in upper case; the received one keeps its lower-case digits.
    EXPECT_STREQ(e.what(), "CRC mismatch: ae21, 20AE");
  }
}

TEST(IOPortTest, VerboseLogsEveryLineAtNotice) {
  LogCapture capture;
  MemoryIOPort port;
  EXPECT_FALSE(port.verbose());
  port.WriteLineCrc("05000000");
  EXPECT_THAT(capture.TakeLines(), IsEmpty());

  port.set_verbose(true);
  port.WriteLineCrc("05000000");
  port.Receive("0500000020AE");
  port.ReadLineCrc();
  port.Receive("12G4FFFF");  // logged before it is checked
  EXPECT_THROW(port.ReadLineCrc(), Error);
  // The queued lines hold neither colon nor CR, so the logging adds both itself, shown as [3A] and
  // [0D].
  EXPECT_THAT(capture.TakeMessages(),
              ElementsAre("WRITE LINE: [3A]0500000020AE[0D]", "READ LINE:  [3A]0500000020AE[0D]",
                          "READ LINE:  [3A]12G4FFFF[0D]"));
}

TEST(IOPortTest, FlagsStartClearedAndAreSettable) {
  MemoryIOPort port;
  EXPECT_FALSE(port.test_firmware_check());
  port.set_test_firmware_check(true);
  EXPECT_TRUE(port.test_firmware_check());
  port.set_verbose(true);
  EXPECT_TRUE(port.verbose());
}

TEST(IOPortTest, ErrorsOfTheUnderlyingPortPassThrough) {
  MemoryIOPort port;  // nothing queued: ReadLine throws std::logic_error
  // ReadLineCrc must not turn a failure of ReadLine into a protocol error.
  EXPECT_THROW(port.ReadLineCrc(), std::logic_error);
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
