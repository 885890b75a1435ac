// Digit conversions and the conversions of reported values into log levels
// and local time text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <system_error>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/gateway_protocol/hex_digit.h"
#include "device_gateway/gateway_protocol/value_conversion.h"

namespace tessaro_sensor_agent::gateway_protocol {
namespace {

// Returns the text of the Error that the callable throws, or "" when it returns normally. Other
// exception types pass through and fail the test.
template <typename Convert>
std::string ErrorOf(Convert convert) {
  try {
    convert();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(HexDigitTest, ConvertsBothCasesAndRejectsTheRest) {
  EXPECT_EQ(ConvertHexCharToNibble('0'), 0);
  EXPECT_EQ(ConvertHexCharToNibble('9'), 9);
  EXPECT_EQ(ConvertHexCharToNibble('A'), 10);
  EXPECT_EQ(ConvertHexCharToNibble('f'), 15);
  // The rejected characters are direct ASCII neighbours of the accepted ranges: '/' precedes '0',
  // ':' follows '9', '@' precedes 'A' and 'g' follows 'f'. An off-by-one in a range comparison
  // would show here.
  EXPECT_EQ(ErrorOf([] { ConvertHexCharToNibble('/'); }), "not hex character: '/'");
  EXPECT_EQ(ErrorOf([] { ConvertHexCharToNibble(':'); }), "not hex character: ':'");
  EXPECT_EQ(ErrorOf([] { ConvertHexCharToNibble('@'); }), "not hex character: '@'");
  EXPECT_EQ(ErrorOf([] { ConvertHexCharToNibble('g'); }), "not hex character: 'g'");

  EXPECT_EQ(ConvertNibbleToHexChar(0), '0');
  EXPECT_EQ(ConvertNibbleToHexChar(10), 'A');
  EXPECT_EQ(ConvertNibbleToHexChar(15), 'F');
  // 16 is the first value that does not fit one hexadecimal digit.
  EXPECT_EQ(ErrorOf([] { ConvertNibbleToHexChar(16); }), "not nibble: 16");
}

TEST(ValueConversionTest, LogLevelValuesOutsideTheRangeBecomeWarning) {
  EXPECT_EQ(ConvertValueToLogLevel(0), LogLevel::kEmerg);
  EXPECT_EQ(ConvertValueToLogLevel(3), LogLevel::kErr);
  EXPECT_EQ(ConvertValueToLogLevel(7), LogLevel::kDebug);
  // 7 is the last valid level, so 8 tests the edge and 255 the far end of a byte.
  EXPECT_EQ(ConvertValueToLogLevel(8), LogLevel::kWarning);
  EXPECT_EQ(ConvertValueToLogLevel(255), LogLevel::kWarning);
}

// Runs each test in UTC and restores the time zone afterwards.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (had_tz_) saved_tz_ = tz;
    // A zone name with offset 0 needs no time zone database on the test machine.
    setenv("TZ", "UTC0", 1);
    // Makes the C library take over the changed variable.
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      // An unset variable must not come back as an empty one, which can select a different zone.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

TEST_F(LocalTimeTest, FormatsUnixTimeAsLocalDateAndTime) {
  // 18690 days of 86400 seconds lead to 2021-03-04; the remaining 18367 seconds are 5 h 6 min 7 s.
  EXPECT_EQ(ConvertUnixTimeToLocalTimeString(1614834367), "2021-03-04 05:06:07");
  EXPECT_EQ(ConvertUnixTimeToLocalTimeString(0), "1970-01-01 00:00:00");
}

TEST_F(LocalTimeTest, RefusesNegativeAndUnrepresentableTimes) {
  try {
    ConvertUnixTimeToLocalTimeString(-1);
    // Without this a call that returns normally would pass unnoticed. It also leaves the test, so
    // the second half is then not run.
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "negative unix time");
  }
  // Beyond every year that struct tm holds (and beyond a 32-bit time_t): a
  // system error, never a wrong date.
  try {
    ConvertUnixTimeToLocalTimeString(0x7FFFFFFFFFFFFFFFLL);
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    // Only the start is compared, since system_error appends the system's own error text.
    EXPECT_THAT(e.what(), ::testing::StartsWith("failed to convert unix time to localt time"));
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::gateway_protocol
