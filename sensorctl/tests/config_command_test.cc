// `config show|set`: what set stores in the database service and tells the
// agent, what show prints, and the refusals of bad input, which store
// nothing and tell nobody.
#include <google/protobuf/util/message_differencer.h>

#include "sensorctl/tests/sensorctl_fixture.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

using ::testing::HasSubstr;

// Each test starts with both services running and one known child device, which can be addressed
// as 3 or as SN0003. No configuration is stored for it yet, which the tests of refused input
// depend on.
class ConfigCommandTest : public SensorctlTest {
 protected:
  void SetUp() override {
    StartDatabase();
    StartAgent();
    AddChildDevice(3, "SN0003");
  }
};

TEST_F(ConfigCommandTest, SetStoresEveryFieldAndTellsTheAgent) {
  // The values are deliberately uneven: one event name in lower case with hyphens, the other in
  // the schema's capitals and underscores after a blank, and a register list with a lower-case a.
  // All of them have to arrive in one normal form.
  const ToolResult result = Run({"config", "set", "3", "--interval=300", "--tx-power=mid",
                                 "--events=single-tap-high, MAGNETIC_FIELD_DETECTION",
                                 "--register-config=0101800104800a0700", "--periodic=off"});
  ASSERT_EQ(result.status, 0) << result.error;

  pb::ChildDeviceConfig expected;
  expected.set_child_number(3);
  expected.set_interval_of_measurement(300);
  expected.set_tx_power_level(pb::TX_POWER_LEVEL_MID);
  expected.add_event_configs(pb::SENSOR_EVENT_CONFIG_SINGLE_TAP_HIGH);
  expected.add_event_configs(pb::SENSOR_EVENT_CONFIG_MAGNETIC_FIELD_DETECTION);
  // The lower-case "0a" of the input is expected back as "0A", so the list is stored in capitals.
  expected.set_sensor_register_config("0101800104800A0700");
  // The option and the field have opposite senses: --periodic=off has to set the disabling flag.
  expected.set_disable_periodic_measurement(true);
  const auto stored = StoredConfig(3);
  ASSERT_TRUE(stored);
  // The whole message is compared, so a field that set filled in without being asked would fail
  // the test too.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*stored, expected))
      << stored->DebugString();

  // The agent receives only the child's number, as text, and not the configuration itself.
  const auto notification = agent_->WaitForCall("NotifyChildDeviceConfigChanged");
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->argument, "3");
  EXPECT_THAT(result.output,
              HasSubstr("event configurations: single-tap-high, magnetic-field-detection"));
}

TEST_F(ConfigCommandTest, SetChangesOnlyWhatItIsGivenAndStartsFromTheAgentsDefaults) {
  // The first call names the child by serial number and the second by child number. Both must
  // reach the same record, otherwise the low tx power would be missing in the checks below.
  ASSERT_EQ(Run({"config", "set", "SN0003", "--tx-power=low"}).status, 0);
  ASSERT_EQ(Run({"config", "set", "3", "--events=free-fall-30cm"}).status, 0);
  const auto stored = StoredConfig(3);
  ASSERT_TRUE(stored);
  // No call gave an interval, so 180 has to come from the defaults used for a child without a
  // stored configuration.
  EXPECT_EQ(stored->interval_of_measurement(), 180u);
  EXPECT_EQ(stored->tx_power_level(), pb::TX_POWER_LEVEL_LOW);
  ASSERT_EQ(stored->event_configs_size(), 1);
  EXPECT_EQ(stored->event_configs(0), pb::SENSOR_EVENT_CONFIG_FREE_FALL_30CM);
  EXPECT_FALSE(stored->disable_periodic_measurement());

  // "none" empties the event list, which differs from leaving the option out; the tx power from
  // the first call must survive this change as well.
  ASSERT_EQ(Run({"config", "set", "3", "--events=none"}).status, 0);
  EXPECT_EQ(StoredConfig(3)->event_configs_size(), 0);
  EXPECT_EQ(StoredConfig(3)->tx_power_level(), pb::TX_POWER_LEVEL_LOW);
}

// A value outside the range is no error: the command exits with 0, stores the 60 s as given and
// only warns that the agent will use its lower bound of 90 s. 20000 s is answered with the upper
// bound of 10800 s in the same way.
TEST_F(ConfigCommandTest, IntervalOutsideTheAgentsRangeIsStoredWithAWarning) {
  const ToolResult below = Run({"config", "set", "3", "--interval=60"});
  EXPECT_EQ(below.status, 0);
  EXPECT_THAT(below.error, HasSubstr("warning: interval of measurement 60 s"));
  EXPECT_THAT(below.error, HasSubstr("it will use 90 s"));
  EXPECT_EQ(StoredConfig(3)->interval_of_measurement(), 60u);

  const ToolResult above = Run({"config", "set", "3", "--interval=20000"});
  EXPECT_EQ(above.status, 0);
  EXPECT_THAT(above.error, HasSubstr("it will use 10800 s"));
}

// `arguments` is what follows "config" on the command line, and `message` is a part of the error
// text that must appear.
struct BadInput {
  std::vector<std::string> arguments;
  const char* message;
};

TEST_F(ConfigCommandTest, BadInputIsRefusedAndNothingIsStoredOrSent) {
  // The numbers sit on the limits: 0 is just below the lowest interval, 4294967296 is 2^32 and one
  // too many for 32 bits, and 256 is one above the highest child number. The longer register list
  // is the valid one from the first test with FF added, hence the 2 surplus characters. In the
  // event list one wrong name is enough to refuse the whole option.
  const BadInput cases[] = {
      {{"set", "3", "--interval=abc"}, "interval of measurement 'abc' is not a whole number"},
      {{"set", "3", "--interval=0"}, "out of range 1 to 4294967295"},
      {{"set", "3", "--interval=4294967296"}, "out of range"},
      {{"set", "3", "--tx-power=max"}, "unknown tx power level 'max'; known: low, mid, high"},
      {{"set", "3", "--events=single-tap-low,free-fall"},
       "unknown event configuration 'free-fall'"},
      {{"set", "3", "--register-config=0101"},
       "register configuration '0101' is not a register list"},
      {{"set", "3", "--register-config=0101800104800A0700FF"},
       "2 characters after its register list"},
      {{"set", "3", "--periodic=maybe"}, "periodic measurement 'maybe' is neither on nor off"},
      {{"set", "256", "--interval=300"}, "out of range 1 to 255"},
      {{"set", "3"}, "nothing to set"},
      {{"show", "3", "--interval=300"}, "show takes no options"},
      {{"reset", "3"}, "unknown action 'reset'"},
  };
  for (const BadInput& bad : cases) {
    std::vector<std::string> arguments = {"config"};
    arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
    const ToolResult result = Run(arguments);
    // Status 2 marks bad input, while the tests below expect 1 when a well-formed command cannot
    // be carried out.
    EXPECT_EQ(result.status, 2) << bad.message;
    EXPECT_THAT(result.error, HasSubstr(bad.message));
  }
  // Checked once after the loop: a single case that stored something for child 3 or called the
  // agent would leave its trace here.
  EXPECT_FALSE(StoredConfig(3));
  EXPECT_TRUE(agent_->calls().empty());
}

TEST_F(ConfigCommandTest, UnknownChildIsRefusedUnlessForced) {
  // Child 7 was never added. The message has to mention --force, which is the way to configure a
  // device before it is known.
  const ToolResult by_number = Run({"config", "set", "7", "--interval=300"});
  EXPECT_EQ(by_number.status, 1);
  EXPECT_THAT(by_number.error, HasSubstr("unknown child device 7"));
  EXPECT_THAT(by_number.error, HasSubstr("--force"));
  EXPECT_FALSE(StoredConfig(7));

  // --force does not help with an unknown serial number, since no known device links it to a child
  // number under which the configuration could be stored.
  const ToolResult by_serial = Run({"config", "set", "SN9999", "--interval=300", "--force"});
  EXPECT_EQ(by_serial.status, 1);
  EXPECT_THAT(by_serial.error, HasSubstr("unknown child device 'SN9999'"));

  const ToolResult show = Run({"config", "show", "7"});
  EXPECT_EQ(show.status, 1);
  EXPECT_THAT(show.error, HasSubstr("unknown child device 7"));
  // This has to stand before the forced set below, because a set that succeeds also tells the
  // agent.
  EXPECT_TRUE(agent_->calls().empty());

  EXPECT_EQ(Run({"config", "set", "7", "--interval=300", "--force"}).status, 0);
  ASSERT_TRUE(StoredConfig(7));
  EXPECT_EQ(StoredConfig(7)->interval_of_measurement(), 300u);
}

TEST_F(ConfigCommandTest, ShowPrintsTheStoredAndTheReportedConfiguration) {
  pb::ChildDeviceConfig config;
  config.set_child_number(3);
  config.set_interval_of_measurement(600);
  config.set_tx_power_level(pb::TX_POWER_LEVEL_HIGH);
  config.add_event_configs(pb::SENSOR_EVENT_CONFIG_HIGH_ILLUMINANCE_DETECTION_IN_OFFICE);
  // The configuration is placed in the database directly, not through the set command, so this
  // test depends on show alone.
  StoreConfig(config);
  AddReportedConfig("SN0003", config, pb::CURRENT_CHILD_DEVICE_CONFIG_STATE_COMPLETED);

  const ToolResult result = Run({"config", "show", "SN0003"});
  ASSERT_EQ(result.status, 0) << result.error;
  EXPECT_THAT(result.output,
              HasSubstr("child 3 (SN0003), online\nstored configuration:\n"
                        "  interval of measurement: 600 s\n"
                        "  tx power level: high\n"
                        "  event configurations: high-illuminance-detection-in-office\n"
                        "  register configuration: none\n"
                        "  periodic measurement: on\n"));
  // The expected text stops after "reported " because the time that follows changes from run to
  // run.
  EXPECT_THAT(result.output, HasSubstr("configuration on the device: completed (reported "));
  EXPECT_THAT(result.output, HasSubstr("  final register configuration: 070000000820BF02"));
  // Showing a configuration must only read; a call to the agent here would mean that show
  // announced a change.
  EXPECT_TRUE(agent_->calls().empty());
}

TEST_F(ConfigCommandTest, AgentNotRunningStoresButSaysTheAgentWasNotTold) {
  // Only the agent is stopped; the database goes on running. The new interval must therefore be
  // stored although the command ends with 1, which shows that storing comes first and is not
  // undone.
  StopAgent();
  const ToolResult result = Run({"config", "set", "3", "--interval=300"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.error, HasSubstr("the configuration is stored, but the agent was not told: "
                                      "the agent is not running (no socket at '"));
  ASSERT_TRUE(StoredConfig(3));
  EXPECT_EQ(StoredConfig(3)->interval_of_measurement(), 300u);
}

TEST_F(ConfigCommandTest, AgentRefusalIsReported) {
  // Here the agent runs but answers with an error. The message must carry the name of the call,
  // the status code and the agent's own text, so that it can be told from an agent that is not
  // running.
  agent_->Refuse("std::runtime_error: boom");
  const ToolResult result = Run({"config", "set", "3", "--interval=300"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.error, HasSubstr("the agent refused NotifyChildDeviceConfigChanged: "
                                      "STATUS_CODE_RUNTIME_ERROR: std::runtime_error: boom"));
}

TEST_F(ConfigCommandTest, DatabaseNotRunningIsReported) {
  StopDatabase();
  // Both actions need the database, so show and set must fail with the same message.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"config", "show", "3"},
        std::vector<std::string>{"config", "set", "3", "--interval=300"}}) {
    const ToolResult result = Run(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.error, HasSubstr("the database service is not running ("));
    EXPECT_THAT(result.error, HasSubstr(directory_.path() + "/database-service/__SERVICE__')"));
  }
  // When storing fails the agent must not be told, or it would be sent to look for a change that
  // does not exist.
  EXPECT_TRUE(agent_->calls().empty());
}

}  // namespace
}  // namespace tessaro_sensor_agent::sensorctl
