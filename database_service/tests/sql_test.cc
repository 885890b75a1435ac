// ExecuteSQL and ExecuteMultiSQL through the real service: bound parameters,
// JSON rows, errors, one transaction per call, and the limits on client SQL.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using SqlTest = ServiceTest;

// Copies the inner sql of each message that SqlMessage builds, in list order, so a test can state
// its statements and their parameters the same way for ExecuteSQL and ExecuteMultiSQL.
pb::MultiSQLMessage Multi(std::initializer_list<pb::SQLMessage> statements) {
  pb::MultiSQLMessage message;
  for (const pb::SQLMessage& statement : statements) *message.add_sqls() = statement.sql();
  return message;
}

TEST_F(SqlTest, ParametersAreBoundAsValuesNeverAsText) {
  // Pasted between quotes, this text would close the literal, start a DROP and comment out the
  // rest. Bound to ?1 it is just a string, and the queries below must find it unchanged.
  const std::string hostile = "'; DROP TABLE child_device_config; --";
  EXPECT_EQ(Query("INSERT INTO application_config (name, config_json) VALUES (?1, ?2)",
                  {hostile, "{\"x\": 1}"}),
            "[]");
  EXPECT_EQ(
      Query("SELECT name, config_json FROM application_config WHERE name = ?", {hostile}),
      "[{\"name\":\"'; DROP TABLE child_device_config; --\",\"config_json\":\"{\\\"x\\\": 1}\"}]");
  // The table is still there and usable.
  EXPECT_EQ(Query("SELECT count(*) AS n FROM child_device_config"), "[{\"n\":0}]");
  // The row written through SQL is looked up by the same name through the typed call.
  pb::ApplicationMessage name;
  name.set_name(hostile);
  EXPECT_TRUE(Call(&Stub::GetApplicationConfig, name).ok());
}

TEST_F(SqlTest, RowsBecomeJsonObjectsWithTypedMembers) {
  // The product overflows to infinity, which JSON cannot express, so it becomes null like the SQL
  // NULL. The blob becomes a string of hex digits, two per byte.
  EXPECT_EQ(
      Query("SELECT 42 AS i, -1.5 AS r, 'a\"b\\\n' AS t, NULL AS n, x'00FF' AS b, "
            "1e300 * 1e300 AS inf"),
      "[{\"i\":42,\"r\":-1.5,\"t\":\"a\\\"b\\\\\\n\",\"n\":null,\"b\":\"00FF\",\"inf\":null}]");
  EXPECT_EQ(Query("SELECT value AS v FROM json_each('[3,1,2]') ORDER BY v"),
            "[{\"v\":1},{\"v\":2},{\"v\":3}]");
  // A success without rows is an empty array, which keeps it apart from a failure, whose
  // result_json is the empty string.
  EXPECT_EQ(Query("SELECT 1 WHERE 0"), "[]");
  // Parameters arrive as text; column affinity makes numbers of them.
  Query("INSERT INTO platform_device (id, serial_number) VALUES (?1, ?2)", {"1", "NSX1"});
  // The comparison needs the affinity too: SQLite holds an integer and a text unequal, so without
  // the conversion of the bound '1' no row would match.
  EXPECT_EQ(Query("SELECT id + 1 AS next FROM platform_device WHERE id = ?", {"1"}),
            "[{\"next\":2}]");
}

TEST_F(SqlTest, ControlCharactersAndInvalidUtf8ComeBackAsValidJson) {
  Query("CREATE TABLE app_texts (t TEXT)");
  // The cast keeps the bytes unchecked: 41 is A, FF is invalid, 01 a control character, 22 a
  // quote, C3 a lead byte without its continuation, 0A a newline. FF and C3 each come back as
  // U+FFFD, and the newline after C3 must survive. The second row is bell, backslash and slash.
  Query("INSERT INTO app_texts VALUES (CAST(x'41FF0122C30A' AS TEXT)), (char(7, 92, 47))");
  const std::string json = Query("SELECT t FROM app_texts ORDER BY rowid");
  // Fatal, because parse throws on text that is not JSON.
  ASSERT_TRUE(nlohmann::json::accept(json)) << json;
  const nlohmann::json rows = nlohmann::json::parse(json);
  EXPECT_EQ(rows[0]["t"], "A\xEF\xBF\xBD\x01\"\xEF\xBF\xBD\n");
  EXPECT_EQ(rows[1]["t"], "\a\\/");
}

TEST_F(SqlTest, FailingStatementAnswersSqlErrorWithSqliteMessage) {
  // Call still expects gRPC status OK here: an SQL failure travels inside the reply, not as a
  // transport error.
  pb::SQLResultMessage reply = Call(&Stub::ExecuteSQL, SqlMessage("SELECT * FROM no_such_table"));
  EXPECT_FALSE(reply.ok());
  EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_SQL_ERROR);
  EXPECT_EQ(reply.reason(), "no such table: no_such_table");
  EXPECT_EQ(reply.result_json(), "");

  reply = Call(&Stub::ExecuteSQL, SqlMessage("INSERT INTO platform_device (id, serial_number) "
                                             "VALUES (2, 'x')"));
  EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_SQL_ERROR);
  EXPECT_NE(reply.reason().find("CHECK constraint failed"), std::string::npos) << reply.reason();

  // SQLite reads an unbound parameter as NULL and would run this, so the service has to compare
  // the counts itself.
  reply = Call(&Stub::ExecuteSQL, SqlMessage("SELECT ?1, ?2", {"only one"}));
  EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_SQL_ERROR);
  EXPECT_EQ(reply.reason(), "statement has 2 parameters, 1 given");

  // Text that holds just a comment compiles to no statement, which is answered as an invalid
  // message rather than an SQL error.
  reply = Call(&Stub::ExecuteSQL, SqlMessage("  -- nothing\n"));
  EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_INVALID_MESSAGE);
}

TEST_F(SqlTest, OnlyOneStatementRunsPerSql) {
  // This row is the witness: the count of 1 at the end shows that the DELETE behind the semicolon
  // did not run.
  Query("INSERT INTO application_config VALUES ('kept', '{}')");
  pb::SQLResultMessage reply =
      Call(&Stub::ExecuteSQL, SqlMessage("SELECT 1; DELETE FROM application_config"));
  EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_SQL_ERROR);
  EXPECT_EQ(reply.reason(), "only one statement is allowed per SQL");
  // The rest of the text need not be valid SQL to be refused as a second statement; the reason is
  // the same, not a syntax error.
  EXPECT_EQ(Call(&Stub::ExecuteSQL, SqlMessage("SELECT 1; not even SQL")).reason(),
            "only one statement is allowed per SQL");
  EXPECT_EQ(Query("SELECT 1 AS one; -- a comment after it is fine\n"), "[{\"one\":1}]");
  EXPECT_EQ(Query("SELECT count(*) AS n FROM application_config"), "[{\"n\":1}]");
}

TEST_F(SqlTest, MultiSqlIsOneTransaction) {
  pb::SQLResultMessage reply =
      Call(&Stub::ExecuteMultiSQL,
           Multi({SqlMessage("INSERT INTO application_config VALUES (?, '{}')", {"first"}),
                  SqlMessage("INSERT INTO no_such_table VALUES (1)")}));
  EXPECT_FALSE(reply.ok());
  EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_SQL_ERROR);
  EXPECT_EQ(reply.reason(), "no such table: no_such_table");
  // No row may remain of the first insert, although nothing was wrong with it.
  EXPECT_EQ(Query("SELECT count(*) AS n FROM application_config"), "[{\"n\":0}]");

  // A statement that fails while it runs, not while it is prepared.
  reply = Call(&Stub::ExecuteMultiSQL,
               Multi({SqlMessage("INSERT INTO application_config VALUES (?, '{}')", {"first"}),
                      SqlMessage("INSERT INTO application_config VALUES (?, '{}')", {"first"})}));
  // Both inserts compile, and the second collides with the row the first has just added. The first
  // has therefore run by then, and the count of 0 below proves a real rollback.
  EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_SQL_ERROR);
  EXPECT_NE(reply.reason().find("UNIQUE constraint failed"), std::string::npos) << reply.reason();
  EXPECT_EQ(Query("SELECT count(*) AS n FROM application_config"), "[{\"n\":0}]");

  reply = Call(&Stub::ExecuteMultiSQL,
               Multi({SqlMessage("INSERT INTO application_config VALUES (?, '{}')", {"a"}),
                      SqlMessage("INSERT INTO application_config VALUES (?, '[]')", {"b"}),
                      SqlMessage("SELECT name FROM application_config ORDER BY name")}));
  ASSERT_TRUE(reply.ok()) << reply.reason();
  // The reply carries the rows of the closing SELECT, which sees the inserts made before it in the
  // same transaction.
  EXPECT_EQ(reply.result_json(), "[{\"name\":\"a\"},{\"name\":\"b\"}]");
  EXPECT_EQ(Call(&Stub::ExecuteMultiSQL, pb::MultiSQLMessage()).result_json(), "[]");
}

TEST_F(SqlTest, ClientSqlCannotBreakTheServiceGuarantees) {
  const char* refused[] = {
      "BEGIN",
      "COMMIT",
      "SAVEPOINT s",
      "PRAGMA synchronous = OFF",
      "PRAGMA journal_mode = DELETE",
      "PRAGMA foreign_keys = OFF",
      "PRAGMA user_version = 7",
      "ATTACH DATABASE '/tmp/elsewhere.sqlite3' AS other",
      "DROP TABLE child_device_config",
      "DROP TABLE Child_Device_Config",
      "ALTER TABLE child_device RENAME TO gone",
      "DROP INDEX sensor_data_message_by_timestamp",
  };
  for (const char* statement : refused) {
    pb::SQLResultMessage reply = Call(&Stub::ExecuteSQL, SqlMessage(statement));
    EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_SQL_ERROR) << statement;
    // SQLite gives this text when an authorizer callback denies a statement during preparation, so
    // nothing of it has run.
    EXPECT_NE(reply.reason().find("not authorized"), std::string::npos)
        << statement << ": " << reply.reason();
  }
  // Refused while it runs rather than while it is prepared.
  const std::string copy = directory_.path() + "/copy.sqlite3";
  EXPECT_EQ(Call(&Stub::ExecuteSQL, SqlMessage("VACUUM INTO ?", {copy})).status_code(),
            pb::STATUS_CODE_SQL_ERROR);
  // The refusal must also leave no file behind at the target path.
  EXPECT_NE(access(copy.c_str(), F_OK), 0);
  EXPECT_EQ(Query("PRAGMA integrity_check"), "[{\"integrity_check\":\"ok\"}]");
  EXPECT_EQ(Query("SELECT name FROM pragma_table_info('platform_device') ORDER BY cid"),
            "[{\"name\":\"id\"},{\"name\":\"serial_number\"}]");
  // Applications may keep tables of their own.
  Query("CREATE TABLE app_notes (note TEXT)");
  Query("INSERT INTO app_notes VALUES (?)", {"kept"});
  EXPECT_EQ(Query("SELECT note FROM app_notes"), "[{\"note\":\"kept\"}]");
  // The same DROP TABLE that is refused for the service's tables is allowed here, so the decision
  // depends on the table named.
  Query("DROP TABLE app_notes");
  // The service still works on its own tables.
  pb::ChildDeviceConfigMessage config;
  config.mutable_child_device_config()->set_child_number(1);
  EXPECT_TRUE(Call(&Stub::SetChildDeviceConfig, config).ok());
}

}  // namespace
}  // namespace tessaro_sensor_agent
