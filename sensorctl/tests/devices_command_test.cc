// `devices`: the recorded platform, parent and child devices with their
// online and configuration states.
#include <sys/stat.h>
#include <unistd.h>

#include "sensorctl/tests/sensorctl_fixture.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

using ::testing::HasSubstr;

// No agent is started: `devices` takes all it prints from the database service.
class DevicesCommandTest : public SensorctlTest {
 protected:
  void SetUp() override { StartDatabase(); }
};

TEST_F(DevicesCommandTest, ListsEveryDeviceWithItsStates) {
  // A grpc::ClientContext serves a single call, so each request below has its own, while the reply
  // message can be used again.
  grpc::ClientContext platform_context;
  pb::PlatformDeviceMessage platform;
  platform.mutable_platform_device()->set_serial_number("NSX0123456789");
  pb::ResultMessage reply;
  ASSERT_TRUE(stub_->SetPlatformDevice(&platform_context, platform, &reply).ok());
  grpc::ClientContext parent_context;
  pb::ParentDeviceMessage parent;
  parent.mutable_parent_device()->set_serial_number("PD0001");
  parent.mutable_parent_device()->mutable_firmware_version()->set_major(2);
  parent.mutable_parent_device()->mutable_firmware_version()->set_minor(7);
  // The PAN ID is printed with four hex digits, so 0xAB1 comes out as 0x0AB1.
  parent.mutable_parent_device()->set_pan_id(0xAB1);
  parent.mutable_parent_device()->set_channel_group_number(3);
  ASSERT_TRUE(stub_->SetParentDevice(&parent_context, parent, &reply).ok());
  // Added as 2 and then 1 to show that the list is sorted by child number. The last two arguments
  // make SN0002 offline and reached through repeater 1.
  AddChildDevice(2, "SN0002", false, 1);
  AddChildDevice(1, "SN0001");
  pb::ChildDeviceConfig config;
  config.set_child_number(1);
  // Only SN0001 gets a reported configuration, so the other row shows "-" in that column.
  AddReportedConfig("SN0001", config,
                    pb::CURRENT_CHILD_DEVICE_CONFIG_STATE_FAILED_INVALID_PARAMETER);

  const ToolResult result = Run({"devices"});
  ASSERT_EQ(result.status, 0) << result.error;
  // The whole text is compared, so a change of column widths or spacing fails here too.
  EXPECT_EQ(result.output,
            "platform device: NSX0123456789\n"
            "parent device: PD0001, firmware 2.7, PAN ID 0x0AB1, channel group 3\n"
            "child devices: 2\n"
            "  CHILD SERIAL  STATE    TYPE      FIRMWARE  CONFIGURATION\n"
            "  1     SN0001  online   sensor    1.2       failed-invalid-parameter\n"
            "  2     SN0002  offline  sensor    1.2       -  (via repeater 1)\n");
}

TEST_F(DevicesCommandTest, SaysWhatIsNotRecorded) {
  const ToolResult result = Run({"devices"});
  // An empty database is a valid state: the command says what is missing and still exits with 0.
  ASSERT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(result.output,
            "platform device: not recorded\n"
            "parent device: not recorded\n"
            "child devices: none recorded\n");
}

TEST_F(DevicesCommandTest, DatabaseNotRunningIsReported) {
  StopDatabase();
  const ToolResult result = Run({"devices"});
  EXPECT_EQ(result.status, 1);
  // The expected text stops at the opening parenthesis, which leaves the detail of the connection
  // error open. The empty output checked below means that no partial list is printed first.
  EXPECT_THAT(result.error, HasSubstr("tessaro-sensorctl: the database service is not running ("));
  EXPECT_EQ(result.output, "");
}

TEST_F(DevicesCommandTest, CommandLineErrorsExitWithTwo) {
  // The cases are a surplus argument, an unknown command and no command at all.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"devices", "extra"}, std::vector<std::string>{"unknown"},
        std::vector<std::string>{}}) {
    EXPECT_EQ(Run(arguments).status, 2);
  }
  // The global option may also follow the command's name.
  const ToolResult after = RunTool({"devices", ServiceDirectoryOption()});
  EXPECT_EQ(after.status, 0) << after.error;
  // No service directory is given here: the version is printed without one.
  const ToolResult version = RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "1.0.0\n");
}

// A directory that someone else could have planted is a bad command line,
// before and after the command's name alike; the database service's own
// directory is accepted (above).
TEST_F(DevicesCommandTest, AnUntrustedServiceDirectoryExitsWithTwo) {
  const std::string link = directory_.path() + "/link";
  // The link leads to the very directory that is accepted elsewhere, so being a link is the only
  // reason to refuse it.
  ASSERT_EQ(0, symlink(directory_.path().c_str(), link.c_str()));
  const std::string open_to_all = directory_.path() + "/open-to-all";
  ASSERT_EQ(0, mkdir(open_to_all.c_str(), 0700));
  // The mode given to mkdir is reduced by the umask, which could take away the write bits this
  // case needs. chmod sets them regardless of it.
  ASSERT_EQ(0, chmod(open_to_all.c_str(), 0777));
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--service-directory-path=" + link, "devices"},
       "tessaro-sensorctl: service directory '" + link + "' is a symbolic link\n"},
      {{"devices", "--service-directory-path=" + open_to_all},
       "tessaro-sensorctl: service directory '" + open_to_all + "' is writable by others\n"},
      {{"status", "--service-directory-path=" + link},
       "tessaro-sensorctl: service directory '" + link + "' is a symbolic link\n"},
      {{"monitor", "--service-directory-path=" + link},
       "tessaro-sensorctl: service directory '" + link + "' is a symbolic link\n"},
  };
  // `monitor` would otherwise wait for an agent, so its case also shows that the directory is
  // checked before any waiting starts. Comparing the whole error text proves that nothing else is
  // reported.
  for (const auto& c : cases) {
    const ToolResult result = RunTool(c.arguments);
    EXPECT_EQ(result.status, 2) << c.arguments[0];
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.output, "");
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::sensorctl
