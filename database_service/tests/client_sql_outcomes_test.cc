// Client statements and what they get: allowed, or refused with the reason,
// where they could pin the service's rows with a foreign key, leave a
// temporary object in any spelling, reach the process's memory through a
// function, hold the writer with many statements, or fill the flash with
// tables of their own. The cases run in order on one service.
#include <grpcpp/grpcpp.h>

#include <string>
#include <vector>

#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

constexpr char kClientDataLimit[] = "131072";

class ClientSqlOutcomesTest : public ServiceTest {
 protected:
  ClientSqlOutcomesTest()
      : ServiceTest({std::string("--client-data-max-bytes=") + kClientDataLimit}) {}

  // One statement through ExecuteSQL, several through ExecuteMultiSQL.
  pb::SQLResultMessage Run(const std::vector<std::string>& statements,
                           const std::vector<std::string>& parameters) {
    if (statements.size() == 1) {
      return Call(&Stub::ExecuteSQL, SqlMessage(statements[0], parameters));
    }
    pb::MultiSQLMessage multi;
    for (const std::string& statement : statements) multi.add_sqls()->set_statement(statement);
    return Call(&Stub::ExecuteMultiSQL, multi);
  }
};

std::vector<std::string> Times(std::size_t count, const std::string& statement) {
  return std::vector<std::string>(count, statement);
}

constexpr char kTempRefused[] = "temporary tables, indexes, triggers and views are not allowed";

TEST_F(ClientSqlOutcomesTest, EachStatementIsAllowedOrRefusedWithItsReason) {
  Query("CREATE TABLE app_notes (id INTEGER PRIMARY KEY, note TEXT)");
  const pb::StatusCode kOk = pb::STATUS_CODE_OK;
  const pb::StatusCode kSql = pb::STATUS_CODE_SQL_ERROR;
  const pb::StatusCode kFull = pb::STATUS_CODE_NO_RESOURCE;
  const struct {
    std::vector<std::string> statements;
    std::vector<std::string> parameters;
    pb::StatusCode status;
    std::string reason;  // a part of the reason; empty for a success
  } cases[] = {
      // A foreign key to a table of the service would stop its prunes.
      {{"CREATE TABLE pin (m INTEGER REFERENCES sensor_data_message (id))"},
       {},
       kSql,
       "not authorized: a foreign key of pin references sensor_data_message, which belongs to "
       "the database service"},
      {{"CREATE TABLE pin (m INTEGER REFERENCES sensor_data_message (id) "
        "DEFERRABLE INITIALLY DEFERRED)"},
       {},
       kSql,
       "a foreign key of pin references sensor_data_message"},
      {{"CREATE TABLE pin (m INTEGER, FOREIGN KEY (m) REFERENCES Sensor_Data_Message (id))"},
       {},
       kSql,
       "a foreign key of pin references Sensor_Data_Message"},
      {{"CREATE TABLE app_child (s TEXT REFERENCES child_device (serial_number))"},
       {},
       kSql,
       "a foreign key of app_child references child_device"},
      {{"ALTER TABLE app_notes ADD COLUMN m INTEGER REFERENCES sensor_data_message (id)"},
       {},
       kSql,
       "a foreign key of app_notes references sensor_data_message"},
      {{"CREATE TABLE app_note_tags (tag TEXT, note INTEGER REFERENCES app_notes (id))"},
       {},
       kOk,
       ""},
      // Nothing may be made in temp, whatever the spelling.
      {{"CREATE TEMP TABLE app_scratch (a)"}, {}, kSql, kTempRefused},
      {{"CREATE TEMPORARY TABLE app_scratch (a)"}, {}, kSql, kTempRefused},
      {{"CREATE TABLE temp.platform_device AS SELECT 'SHADOW' AS serial_number"},
       {},
       kSql,
       kTempRefused},
      {{"CREATE TABLE TEMP.child_device (serial_number TEXT)"}, {}, kSql, kTempRefused},
      {{"CREATE TABLE \"temp\".app_scratch (a)"}, {}, kSql, kTempRefused},
      {{"CREATE TABLE IF NOT EXISTS temp.app_scratch (a)"}, {}, kSql, kTempRefused},
      {{"CREATE VIEW temp.platform_device AS SELECT 1 AS id, 'SHADOW' AS serial_number"},
       {},
       kSql,
       kTempRefused},
      {{"CREATE TEMP VIEW app_view AS SELECT 1 AS one"}, {}, kSql, kTempRefused},
      {{"CREATE TRIGGER temp.app_hook AFTER INSERT ON main.app_notes BEGIN SELECT 1; END"},
       {},
       kSql,
       "not authorized: triggers are not allowed"},
      {{"CREATE VIRTUAL TABLE temp.app_text USING fts4 (body)"}, {}, kSql, kTempRefused},
      {{"CREATE TABLE app_scratch (a)"}, {}, kOk, ""},
      // Functions that reach the process's memory.
      {{"SELECT fts3_tokenizer('simple') AS p"},
       {},
       kSql,
       "the function fts3_tokenizer is not allowed"},
      {{"SELECT fts3_tokenizer(?1, ?2) AS p"},
       {"app", "0123456789abcdef"},
       kSql,
       "the function fts3_tokenizer is not allowed"},
      {{"SELECT FTS3_TOKENIZER('simple', x'0000000000000000') AS p"},
       {},
       kSql,
       "the function fts3_tokenizer is not allowed"},
      {{"SELECT load_extension('libc.so.6') AS p"},
       {},
       kSql,
       "the function load_extension is not allowed"},
      {{"SELECT fts5(NULL) AS p"}, {}, kSql, "the function fts5 is not allowed"},
      {{"SELECT rtreenode(2, x'0000') AS p"}, {}, kSql, "the function rtreenode is not allowed"},
      {{"CREATE VIRTUAL TABLE app_text USING fts4 (body)"}, {}, kOk, ""},
      {{"SELECT length(hex(randomblob(8))) AS n"}, {}, kOk, ""},
      // A call of many statements holds the writer a bounded time.
      {Times(1001, "INSERT INTO app_notes (note) VALUES ('n')"),
       {},
       kFull,
       "too many statements in one call: 1001, at most 1000"},
      {Times(1000, "INSERT INTO app_notes (note) VALUES ('n')"), {}, kOk, ""},
      // The client's tables have a size limit; deletes always go.
      {{"INSERT INTO app_notes (note) VALUES (zeroblob(140000))"},
       {},
       kFull,
       std::string("bytes, more than the ") + kClientDataLimit + " bytes allowed"},
      {{"CREATE TABLE app_big AS SELECT zeroblob(140000) AS b"},
       {},
       kFull,
       std::string("bytes, more than the ") + kClientDataLimit + " bytes allowed"},
      {{"INSERT INTO app_notes (note) VALUES (zeroblob(8000))"}, {}, kOk, ""},
      {{"DELETE FROM app_notes WHERE length(note) > 1"}, {}, kOk, ""},
  };
  for (const auto& c : cases) {
    const std::string& what = c.statements[0];
    const pb::SQLResultMessage reply = Run(c.statements, c.parameters);
    EXPECT_EQ(reply.status_code(), c.status) << what << ": " << reply.reason();
    if (c.status != kOk) {
      EXPECT_NE(reply.reason().find(c.reason), std::string::npos) << what << ": " << reply.reason();
    }
  }

  // Nothing of a refused statement stayed: no temporary object on the
  // writer, no table in main.
  pb::MultiSQLMessage on_writer;
  on_writer.add_sqls()->set_statement("SELECT count(*) AS n FROM temp.sqlite_schema");
  on_writer.add_sqls()->set_statement(
      "INSERT INTO platform_device (id, serial_number) "
      "VALUES (1, 'NSX0000000001')");
  pb::SQLResultMessage reply = Call(&Stub::ExecuteMultiSQL, on_writer);
  EXPECT_EQ(reply.result_json(), "[{\"n\":0}]") << reply.reason();
  EXPECT_EQ(Query("SELECT name FROM sqlite_schema WHERE name IN ('pin', 'app_child', 'app_big')"),
            "[]");
  EXPECT_EQ(Query("SELECT count(*) AS n FROM app_notes"), "[{\"n\":1000}]");
  // The service's own data is where it belongs and its writes go on.
  EXPECT_EQ(Call(&Stub::GetPlatformDevice, pb::VoidMessage()).platform_device().serial_number(),
            "NSX0000000001");
  pb::ChildDeviceMessage child;
  child.mutable_child_device()->set_serial_number("NSC0001");
  child.mutable_child_device()->set_child_number(1);
  child.mutable_child_device()->mutable_firmware_version()->set_major(1);
  EXPECT_TRUE(Call(&Stub::SetChildDevice, child).ok());
}

}  // namespace
}  // namespace tessaro_sensor_agent
