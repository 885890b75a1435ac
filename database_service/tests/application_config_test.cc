// Application configurations through the real service.
#include "database_service/tests/service_fixture.h"

namespace tessaro_sensor_agent {
namespace {

using ApplicationConfigTest = ServiceTest;

pb::ApplicationMessage Name(const std::string& name) {
  pb::ApplicationMessage message;
  message.set_name(name);
  return message;
}

TEST_F(ApplicationConfigTest, CreatedApplicationStartsEmptyAndKeepsWhatIsSet) {
  // Reading an unknown name reports it as missing and does not create it.
  EXPECT_EQ(Call(&Stub::GetApplicationConfig, Name("logger")).status_code(),
            pb::STATUS_CODE_NOT_FOUND);
  ASSERT_TRUE(Call(&Stub::CreateApplicationConfig, Name("logger")).ok());
  pb::ApplicationConfigResultMessage got = Call(&Stub::GetApplicationConfig, Name("logger"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.application_config().name(), "logger");
  // A new application holds an empty JSON object, not empty text.
  EXPECT_EQ(got.application_config().config_json(), "{}");

  const std::string json = "{\"interval\": 60, \"targets\": [\"a\", \"\\u00e9\"]}";
  ASSERT_TRUE(Call(&Stub::SetApplicationConfig, ApplicationConfigMessage("logger", json)).ok());
  // Creating again keeps the configuration.
  ASSERT_TRUE(Call(&Stub::CreateApplicationConfig, Name("logger")).ok());
  EXPECT_EQ(Call(&Stub::GetApplicationConfig, Name("logger")).application_config().config_json(),
            json);
}

TEST_F(ApplicationConfigTest, DeletedApplicationIsNotFound) {
  // No create call comes first: setting a configuration is enough to make the name exist.
  ASSERT_TRUE(Call(&Stub::SetApplicationConfig, ApplicationConfigMessage("viewer", "[1,2]")).ok());
  EXPECT_TRUE(Call(&Stub::DeleteApplicationConfig, Name("viewer")).ok());
  EXPECT_EQ(Call(&Stub::GetApplicationConfig, Name("viewer")).status_code(),
            pb::STATUS_CODE_NOT_FOUND);
  // Deleting is not silently repeatable; the second call finds no entry and says so.
  EXPECT_EQ(Call(&Stub::DeleteApplicationConfig, Name("viewer")).status_code(),
            pb::STATUS_CODE_NOT_FOUND);
}

TEST_F(ApplicationConfigTest, ConfigThatIsNotJsonIsRefusedAndTheOldOneStays) {
  ASSERT_TRUE(
      Call(&Stub::SetApplicationConfig, ApplicationConfigMessage("viewer", "{\"a\":1}")).ok());
  // Empty text, an unclosed object, single quotes and a trailing comma, which lenient parsers may
  // accept.
  for (const char* bad : {"", "{", "{'a':1}", "[1,]"}) {
    pb::ResultMessage reply =
        Call(&Stub::SetApplicationConfig, ApplicationConfigMessage("viewer", bad));
    EXPECT_FALSE(reply.ok()) << bad;
    EXPECT_EQ(reply.status_code(), pb::STATUS_CODE_INVALID_MESSAGE) << bad;
    EXPECT_EQ(reply.reason(), "config_json is not valid JSON");
  }
  // Read after all four refusals, so a bad value that had replaced or cleared the stored one would
  // show here.
  EXPECT_EQ(Call(&Stub::GetApplicationConfig, Name("viewer")).application_config().config_json(),
            "{\"a\":1}");
}

}  // namespace
}  // namespace tessaro_sensor_agent
