// Date-times: the accepted forms, their zones, and the refused ones.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "device_gateway/toml/tests/describe.h"
#include "device_gateway/toml/toml.h"

namespace toml {
namespace {

using testing::parseText;

// One accepted spelling and the instant it must yield. The instant is split into whole seconds and
// a non-negative remainder, so half a second before the epoch is seconds -1 with nanoseconds
// 500000000.
struct TimeCase {
  const char* name;
  const char* text;
  std::int64_t seconds;  // since 1970-01-01T00:00:00Z
  std::int64_t nanoseconds;
};

// Midnight of that day is 296611200; the 7 hours and 32 minutes add 27120.
constexpr std::int64_t k19790527T0732Z = 296638320;

// An offset is subtracted to reach UTC: 12:02 at +04:30 is 07:32Z, and so is 00:32 at -07:00.
// Second 60 is accepted and rolls over, so the LeapSecond row is the same instant as
// 1991-01-01T00:00:00Z.
const TimeCase kTimes[] = {
    TimeCase{"Utc", "1979-05-27T07:32:00Z", k19790527T0732Z, 0},
    TimeCase{"NegativeOffset", "1979-05-27T00:32:00-07:00", k19790527T0732Z, 0},
    TimeCase{"PositiveHalfHourOffset", "1979-05-27T12:02:00+04:30", k19790527T0732Z, 0},
    TimeCase{"FractionalSeconds", "1979-05-27T00:32:00.999999-07:00", k19790527T0732Z, 999999000},
    TimeCase{"SpaceSeparator", "1979-05-27 07:32:00Z", k19790527T0732Z, 0},
    TimeCase{"LowerCaseLetters", "1979-05-27t07:32:00z", k19790527T0732Z, 0},
    TimeCase{"NoZoneIsUtc", "1979-05-27T07:32:00", k19790527T0732Z, 0},  // no zone: UTC
    TimeCase{"DateIsMidnightUtc", "1979-05-27", 296611200, 0},           // midnight UTC
    TimeCase{"LeapDay", "2000-02-29T00:00:00Z", 951782400, 0},
    TimeCase{"Epoch", "1970-01-01T00:00:00Z", 0, 0},
    TimeCase{"BeforeEpoch", "1969-12-31T23:59:59.5Z", -1, 500000000},
    TimeCase{"Year1900", "1900-01-01", -2208988800LL, 0},
    TimeCase{"LeapSecond", "1990-12-31T23:59:60Z", 662688000, 0}};

TEST(TomlDateTimeTest, IsStoredAsTheUtcInstant) {
  for (const TimeCase& c : kTimes) {
    SCOPED_TRACE(c.name);
    const ParseResult result = parseText(std::string("t = ") + c.text + "\n");
    const Value* t = result.value.find("t");
    // Fatal, because the lines below dereference t; the first row that fails here ends the loop.
    ASSERT_TRUE(t != nullptr && t->isTime()) << result.errorReason;
    const auto sinceEpoch = t->asTime().time_since_epoch();
    // The sum stays within 64 bits: the farthest row, 1900, is about -2.2e18 nanoseconds against a
    // limit near 9.2e18.
    EXPECT_EQ(c.seconds * 1000000000 + c.nanoseconds,
              std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
  }
}

// Shape and calendar are both checked: 1979 is no leap year, April has 30 days, and an offset hour
// needs two digits. A signed 64-bit nanosecond count ends late on 2262-04-11 and begins early on
// 1677-09-21, so 2262-04-12 is the first midnight past the end.
const char* const kBadTimes[] = {
    "1979-02-29", "1979-04-31", "1979-00-10", "1979-05-27T24:00:00Z", "1979-05-27T07:60:00Z",
    "1979-05-27T07:32Z", "1979-05-27T07:32:00+7:00", "1979-05-27T07:32:00+24:00",
    "1979-05-27T07:32:00.Z", "1979-5-27", "1979-05-27T", "1979-05-27T07:32:00Zjunk", "1979-05-27X",
    "1979-05-27T07:32:00+07:00:00", "07:32:00",
    // Outside the nanosecond clock's years 1677 to 2262.
    "2262-04-12", "1677-09-20", "9999-12-31T23:59:59Z"};

TEST(TomlDateTimeTest, MalformedOrUnrepresentableIsAnInvalidToken) {
  for (const char* text : kBadTimes) {
    const ParseResult result = parseText(std::string("t = ") + text + "\n");
    EXPECT_EQ("Error: line 1: Invalid token", result.errorReason) << text;
  }
}

TEST(TomlDateTimeTest, DatesSitInArraysAndInlineTables) {
  const ParseResult result =
      parseText("a = [1979-05-27, 1979-05-27T07:32:00Z]\nb = {at = 1979-05-27}\n");
  ASSERT_TRUE(result.valid()) << result.errorReason;
  EXPECT_EQ(2u, result.value.find("a")->asArray().size());
  EXPECT_TRUE(result.value.find("b.at")->isTime());
}

}  // namespace
}  // namespace toml
