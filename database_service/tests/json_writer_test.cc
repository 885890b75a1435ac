// The JSON text of client SQL results: escapes, invalid UTF-8 and numbers.
#include "database_service/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessaro_sensor_agent {
namespace {

// The writer appends to what it is given, so starting from an empty string returns exactly the
// text of one value.
std::string String(const std::string& text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

std::string Double(double value) {
  std::string out;
  AppendJsonDouble(out, value);
  return out;
}

TEST(JsonWriterTest, StringsAreEscapedAndAlwaysValidUtf8) {
  // Texts holding control bytes are built with an explicit length; from a plain literal, "nul\0x"
  // would end at the NUL. An invalid sequence becomes one U+FFFD per byte, so the three bytes of
  // the surrogate give three of them.
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},                                  // never valid
      {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut short
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(String(c.text), c.json);
}

TEST(JsonWriterTest, NumbersReadBackExactlyAndNonFiniteIsNull) {
  EXPECT_EQ(Double(21.5), "21.5");
  EXPECT_EQ(Double(0.1), "0.1");
  // Compared as a number, because what matters is that reading the text back gives the same
  // double, not how many digits it has.
  EXPECT_EQ(std::stod(Double(1.0 / 3.0)), 1.0 / 3.0);
  // JSON has no spelling for NaN or infinity, so null takes their place.
  EXPECT_EQ(Double(std::nan("")), "null");
  EXPECT_EQ(Double(std::numeric_limits<double>::infinity()), "null");
  std::string out;
  // The smallest value has no positive counterpart in 64 bits, so writing a minus sign and then
  // the negated number would overflow.
  AppendJsonInteger(out, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(out, "-9223372036854775808");
}

}  // namespace
}  // namespace tessaro_sensor_agent
