// The JSON text of client SQL results: every SQLite type, texts with quotes,
// control characters and invalid UTF-8, numbers, and the size limit.
#include "database_service/sql_result_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database_service/service_error.h"

namespace tessaro_sensor_agent {
namespace {

// The rows of `sql`, run on an empty in-memory database.
std::string Rows(const std::string& sql, std::size_t max_bytes = 1000) {
  SqliteConnection db(":memory:");
  Statement statement = db.PrepareOnce(sql, nullptr);
  SqlResultJson out(max_bytes);
  while (statement.Step()) out.AppendRow(statement);
  return out.Text();
}

TEST(SqlResultJsonTest, EveryTypeBecomesItsJsonValue) {
  EXPECT_EQ(Rows("SELECT 42 AS i, -1.5 AS r, 'a\"b\\' AS t, NULL AS n, x'00FF' AS b, "
                 "1e300 * 1e300 AS inf, -9223372036854775808 AS min"),
            "[{\"i\":42,\"r\":-1.5,\"t\":\"a\\\"b\\\\\",\"n\":null,\"b\":\"00FF\",\"inf\":null,"
            "\"min\":-9223372036854775808}]");
  EXPECT_EQ(Rows("SELECT value AS v FROM json_each('[3,1]') ORDER BY v"), "[{\"v\":1},{\"v\":3}]");
  EXPECT_EQ(Rows("SELECT 1 WHERE 0"), "[]");
  // A double reads back as the same double.
  const double third = nlohmann::json::parse(Rows("SELECT 1.0 / 3 AS x"))[0]["x"];
  EXPECT_EQ(third, 1.0 / 3.0);
}

TEST(SqlResultJsonTest, TextsFromOutsideAlwaysGiveValidJson) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},                  // never valid
      {"a\xC3", "\"a\xEF\xBF\xBD\""},                // cut short
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
  };
  for (const auto& c : cases) {
    const std::string json = JsonString(c.text.data(), c.text.size());
    EXPECT_EQ(json, c.json);
    EXPECT_TRUE(nlohmann::json::accept(json)) << json;
  }
  // A surrogate, a control character and a lone continuation byte in a row.
  const std::string rows = Rows("SELECT CAST(x'41EDA08001BF' AS TEXT) AS t");
  ASSERT_TRUE(nlohmann::json::accept(rows)) << rows;
  const std::string text = nlohmann::json::parse(rows)[0]["t"];
  EXPECT_EQ(text.substr(0, 1), "A");
  EXPECT_NE(text.find('\x01'), std::string::npos);
  EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(SqlResultJsonTest, TextPastTheLimitIsRefusedAtTheValueThatCrossesIt) {
  EXPECT_EQ(Rows("SELECT 'x' AS a", 10), "[{\"a\":\"x\"}]");
  try {
    Rows("SELECT 'x' AS a", 9);
    FAIL() << "no error";
  } catch (const ServiceError& e) {
    EXPECT_EQ(e.code(), tessaro_sensor_grpc_service::STATUS_CODE_NO_RESOURCE);
    EXPECT_STREQ(e.what(), "result is larger than 9 bytes");
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent
