// `correction show|set|clear`: the entries stored for the agent, the
// notification, and that a running agent, which applies the stored entries
// over its earlier state, ends up with exactly the operator's corrections.
#include <list>

#include "device_gateway/devices/child_device.h"
#include "sensorctl/tests/sensorctl_fixture.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace gp = gateway_protocol;
using ::testing::HasSubstr;

// The database has to be running before AddChildDevice can record SN0004. That record is what lets
// the commands below accept the serial number without --force; SN9999 in a later test has none.
class CorrectionCommandTest : public SensorctlTest {
 protected:
  void SetUp() override {
    StartDatabase();
    StartAgent();
    AddChildDevice(4, "SN0004");
  }

  // The stored entries as "product/class/value" texts ("-" for no value).
  std::vector<std::string> StoredEntries() {
    // Gives an empty list both when nothing is stored and when the stored message has no entries.
    // Tests that care about the difference ask StoredCorrections directly.
    std::vector<std::string> entries;
    const auto stored = StoredCorrections("SN0004");
    if (!stored) return entries;
    for (const pb::SensorCorrectionConfig& entry : stored->sensor_correction_configs()) {
      // The numbers are the raw enum values, and std::to_string writes six decimals, so an offset
      // of -0.25 becomes "-0.250000". Presence is tested rather than the value, so a stored 0.0
      // would read "0.000000" and not "-".
      entries.push_back(std::to_string(entry.sensor().product_id()) + "/" +
                        std::to_string(entry.sensor().device_class()) + "/" +
                        (entry.has_double_value() ? std::to_string(entry.double_value()) : "-"));
    }
    return entries;
  }
};

TEST_F(CorrectionCommandTest, SetShowAndClearKeepTheStoredEntriesExact) {
  ASSERT_EQ(Run({"correction", "set", "SN0004", "--sensor=tmp117", "--quantity=temperature",
                 "--offset=-0.25"})
                .status,
            0);
  // One correction takes two entries. The first names the chip with class 0 and no value and drops
  // what the agent applied for that chip before; the second carries the offset. The order matters,
  // because the entries are applied one after another.
  EXPECT_EQ(StoredEntries(), (std::vector<std::string>{"6/0/-", "6/6/-0.250000"}));
  const auto notification = agent_->WaitForCall("NofityChildDeviceSensorCorrectionConfigChanged");
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->argument, "SN0004");

  // The chip follows from the quantity when only one chip measures it.
  ASSERT_EQ(
      Run({"correction", "set", "SN0004", "--quantity=ACCELERATION_Y", "--offset=0.5"}).status, 0);
  // The list follows the product numbers and not the order of the commands: adxl343 (2) comes
  // before tmp117 (6), although tmp117 was set first.
  const ToolResult shown = Run({"correction", "show", "SN0004"});
  ASSERT_EQ(shown.status, 0) << shown.error;
  EXPECT_EQ(shown.output,
            "SN0004: corrections in effect:\n"
            "  adxl343 acceleration-y +0.5 m/s²\n"
            "  tmp117 temperature -0.25 °C\n");

  // The chip's last correction goes, but its entry without a value (2/0/-) has to stay. Without it
  // a running agent would keep the 0.5 it already applied.
  ASSERT_EQ(Run({"correction", "clear", "SN0004", "--quantity=acceleration-y"}).status, 0);
  EXPECT_EQ(StoredEntries(), (std::vector<std::string>{"2/0/-", "6/0/-", "6/6/-0.250000"}));

  // Without options every chip that can be corrected gets its clearing entry, also 3 and 4, which
  // were never set here. `show` counts such entries as no correction.
  ASSERT_EQ(Run({"correction", "clear", "SN0004"}).status, 0);
  EXPECT_EQ(StoredEntries(), (std::vector<std::string>{"2/0/-", "3/0/-", "4/0/-", "6/0/-"}));
  EXPECT_EQ(Run({"correction", "show", "SN0004"}).output, "SN0004: no corrections in effect\n");
  // Two sets and two clears make four notifications; `show` sends none. No wait is needed, since
  // the fake agent records a call before it answers and Run returns after the tool has ended.
  EXPECT_EQ(agent_->calls().size(), 4u);
}

// The agent applies the stored entries on every conversion to a proxy that
// keeps what earlier entries switched on.
TEST_F(CorrectionCommandTest, TheAgentAppliesExactlyTheOperatorsCorrections) {
  // One proxy serves all calls of axes(), as in a running agent. A new proxy for each call would
  // hide a correction that the stored entries fail to switch off.
  gp::ChildDeviceProxy proxy;
  // Applies the stored entries and converts a reading of zero on every axis, so the values
  // returned are the offsets themselves, in the order x, y, z. The stored corrections are
  // dereferenced unchecked, so a `set` must have succeeded first.
  auto axes = [&] {
    ChildDevice::SetCorrectionConfig(proxy, *StoredCorrections("SN0004"));
    gp::SensorRegister reg;
    reg.id = static_cast<unsigned short>(gp::SensorId::kAdxl343);
    const std::string hex = "0000000000000000";  // two skipped bytes; x, y and z 0
    // The register value holds the hex digits as characters, not decoded bytes: 16 digits stand
    // for 8 bytes, two skipped and two for each axis.
    reg.value.assign(hex.begin(), hex.end());
    std::list<gp::SensorData> out;
    proxy.GetSensorProxy(gp::SensorId::kAdxl343)->Convert(reg, out);
    std::vector<double> values;
    for (const gp::SensorData& record : out) values.push_back(record.double_value());
    return values;
  };
  ASSERT_EQ(
      Run({"correction", "set", "SN0004", "--quantity=acceleration-x", "--offset=0.25"}).status, 0);
  ASSERT_EQ(
      Run({"correction", "set", "SN0004", "--quantity=acceleration-y", "--offset=0.5"}).status, 0);
  // The second `set` has to keep the first one's offset, although it writes the chip's entries
  // anew.
  EXPECT_EQ(axes(), (std::vector<double>{0.25, 0.5, 0.0}));
  ASSERT_EQ(Run({"correction", "clear", "SN0004", "--quantity=acceleration-y"}).status, 0);
  EXPECT_EQ(axes(), (std::vector<double>{0.25, 0.0, 0.0}));
  ASSERT_EQ(Run({"correction", "clear", "SN0004", "--sensor=adxl343"}).status, 0);
  EXPECT_EQ(axes(), (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST_F(CorrectionCommandTest, EntriesForOtherSensorsAreKeptAndFaultyOnesShown) {
  pb::ChildDeviceSensorCorrectionConfig corrections;
  corrections.set_serial_number("SN0004");
  pb::SensorCorrectionConfig* other = corrections.add_sensor_correction_configs();
  // No device class is set, so it stays 0 as in a clearing entry, but this entry has a value. It
  // must come through the tool's rewrite unchanged, as 7/0/1.000000.
  other->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36);
  other->set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  other->set_double_value(1.0);
  pb::SensorCorrectionConfig* faulty = corrections.add_sensor_correction_configs();
  faulty->mutable_sensor()->set_product_id(pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001);
  faulty->mutable_sensor()->set_device_class(pb::SENSOR_DEVICE_CLASS_ILLUMINANCE);
  // The unsigned value type is what makes this entry faulty. Entries are counted from 1 in the
  // message, so it is reported as entry 2.
  faulty->set_value_type(pb::SENSOR_VALUE_TYPE_UINT);
  faulty->set_uint_value(3);
  StoreCorrections(corrections);

  const ToolResult shown = Run({"correction", "show", "SN0004"});
  EXPECT_THAT(shown.output,
              HasSubstr("ignored by the agent: entry 2 (opt3001): its value type is not double"));

  ASSERT_EQ(Run({"correction", "set", "SN0004", "--quantity=humidity", "--offset=2"}).status, 0);
  // Setting one correction rewrites the whole list. The faulty opt3001 entry is gone and only that
  // chip's clearing entry 3/0/- is left, while the entry for product 7 is kept and moves to the
  // end.
  EXPECT_EQ(StoredEntries(),
            (std::vector<std::string>{"3/0/-", "4/0/-", "4/7/2.000000", "7/0/1.000000"}));
}

TEST_F(CorrectionCommandTest, BadInputIsRefusedAndNothingIsStored) {
  // Each case pairs the arguments after "correction" with a part of the expected error. The value
  // 1e999 is well formed but overflows a double, and is refused instead of being stored as
  // infinity.
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      {{"set", "SN0004", "--quantity=pressure", "--offset=1"}, "unknown quantity 'pressure'"},
      {{"set", "SN0004", "--quantity=temperature", "--offset=1"},
       "several sensors measure temperature; name one with --sensor: si7021 or tmp117"},
      {{"set", "SN0004", "--sensor=opt3001", "--quantity=humidity", "--offset=1"},
       "opt3001 has no humidity correction; it corrects illuminance"},
      {{"set", "SN0004", "--sensor=mrms501a", "--quantity=humidity", "--offset=1"},
       "unknown sensor 'mrms501a'; corrections apply to adxl343, opt3001, si7021, tmp117"},
      {{"set", "SN0004", "--quantity=humidity", "--offset=abc"}, "offset 'abc' is not a number"},
      {{"set", "SN0004", "--quantity=humidity", "--offset=1e999"}, "is not a number"},
      {{"set", "SN0004", "--quantity=humidity"}, "set needs --quantity and --offset"},
      {{"show", "SN0004", "--quantity=humidity"}, "show takes no options"},
  };
  for (const auto& [arguments, message] : cases) {
    std::vector<std::string> line = {"correction"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    const ToolResult result = Run(line);
    EXPECT_EQ(result.status, 2) << message;
    EXPECT_THAT(result.error, HasSubstr(message));
  }
  // One check after the loop covers all cases, because nothing in this test stores corrections or
  // notifies the agent on purpose.
  EXPECT_FALSE(StoredCorrections("SN0004"));
  EXPECT_TRUE(agent_->calls().empty());
}

TEST_F(CorrectionCommandTest, UnknownSerialNumberIsRefusedUnlessForced) {
  const ToolResult result =
      Run({"correction", "set", "SN9999", "--quantity=humidity", "--offset=1"});
  // The command line is well formed, so the status is 1 and not the 2 of the cases above.
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.error, HasSubstr("unknown child device 'SN9999'"));
  EXPECT_FALSE(StoredCorrections("SN9999"));
  EXPECT_EQ(Run({"correction", "show", "SN9999"}).status, 1);

  EXPECT_EQ(
      Run({"correction", "set", "SN9999", "--quantity=humidity", "--offset=1", "--force"}).status,
      0);
  EXPECT_TRUE(StoredCorrections("SN9999"));
  // The forced entries are enough for `show` to accept the serial number it refused before,
  // although no such child device was added.
  EXPECT_EQ(Run({"correction", "show", "SN9999"}).status, 0);
}

TEST_F(CorrectionCommandTest, AgentNotRunningStoresButSaysTheAgentWasNotTold) {
  StopAgent();
  const ToolResult result =
      Run({"correction", "set", "SN0004", "--quantity=humidity", "--offset=1"});
  // Storing comes before notifying, so a missing agent does not undo the change. The status is
  // still 1, which tells a script that the agent has not heard of it.
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.error, HasSubstr("the corrections are stored, but the agent was not told: "
                                      "the agent is not running"));
  EXPECT_TRUE(StoredCorrections("SN0004"));
}

}  // namespace
}  // namespace tessaro_sensor_agent::sensorctl
