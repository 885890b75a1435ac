// The gateway's name in the topics and the client id: the agent's default
// serial number, which many gateways share, becomes a name of this machine
// derived from its machine id (never the id itself), logged once.
#include "mqtt_bridge/platform_serial.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "device_gateway/platform/tests/temporary_directory.h"
#include "device_gateway/testing/log_lines.h"
#include "mqtt_bridge/machine_identity.h"
#include "mqtt_bridge/topics.h"

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

constexpr char kMachineId[] = "0123456789abcdef0123456789abcdef";

class PlatformSerialTest : public ::testing::Test {
 protected:
  // A machine-id file holding `text`, or none when `text` is null.
  std::string MachineIdFile(const char* text) {
    const std::string path = directory_.Join("machine-id");
    std::remove(path.c_str());
    if (text != nullptr) std::ofstream(path) << text;
    return path;
  }
  TemporaryDirectory directory_;
};

TEST_F(PlatformSerialTest, TheDefaultSerialBecomesANameOfThisMachineInTopicsAndClientId) {
  // Expected names: the first 12 hex digits of HMAC-SHA256 keyed with the
  // machine id over the bridge's application id, as `openssl dgst -sha256
  // -mac HMAC` and `systemd-id128 machine-id --app-specific=` give them.
  const struct {
    const char* serial;
    const char* machine_id;  // null: no file
    const char* level;
  } cases[] = {
      {"NSX-MQTT-00001", "0123456789abcdef0123456789abcdef\n", "NSX-MQTT-00001"},
      {"NSX0123456789", "0123456789abcdef0123456789abcdef\n", "NSX0123456789-75019c20cdd8"},
      {"NSX0123456789", "0123456789ABCDEF0123456789ABCDEF", "NSX0123456789-75019c20cdd8"},
      {"NSX0123456789", "00000000000000000000000000000001\n", "NSX0123456789-a76c6c7e8c0a"},
      {"NSX01234567890", "00000000000000000000000000000001\n", "NSX01234567890"},
      // Without a usable machine id the default stays.
      {"NSX0123456789", "uninitialized\n", "NSX0123456789"},
      {"NSX0123456789", "0123456789abcdef0123456789abcde\n", "NSX0123456789"},
      {"NSX0123456789", "0123456789abcdef0123456789abcdeg\n", "NSX0123456789"},
      {"NSX0123456789", "", "NSX0123456789"},
      {"NSX0123456789", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n",
       "NSX0123456789"},
      {"NSX0123456789", nullptr, "NSX0123456789"},
  };
  for (const auto& c : cases) {
    const SerialLookup lookup =
        UniqueWhenDefault(FixedSerial(c.serial), MachineIdFile(c.machine_id));
    const std::optional<std::string> serial = lookup();
    ASSERT_TRUE(serial) << c.serial;
    EXPECT_EQ(TopicRoot("tessaro", *serial), std::string("tessaro/") + c.level + "/")
        << c.serial << " " << (c.machine_id ? c.machine_id : "(none)");
    EXPECT_EQ(DefaultClientId(*serial), std::string("tessaro-") + c.level);
    EXPECT_EQ(serial->find("0123456789abcdef"), std::string::npos) << "the machine id shows";
  }
}

TEST_F(PlatformSerialTest, ASerialNotYetKnownStaysUnknown) {
  const SerialLookup lookup =
      UniqueWhenDefault([] { return std::optional<std::string>(); }, MachineIdFile(kMachineId));
  EXPECT_FALSE(lookup());
}

TEST_F(PlatformSerialTest, TheReplacementIsLoggedOnceAtNoticeLevel) {
  const struct {
    const char* machine_id;  // null: no file
    std::string says;
  } cases[] = {
      {kMachineId,
       "NOTICE: the platform serial number is the default 'NSX0123456789': the topics and the "
       "client id use 'NSX0123456789-75019c20cdd8' instead, derived from the machine id"},
      {nullptr,
       "NOTICE: the platform serial number is the default 'NSX0123456789' and '" +
           directory_.Join("machine-id") +
           "' cannot be read (No such file or directory): keeping the default in the topics and "
           "the client id"},
      {"uninitialized\n",
       "NOTICE: the platform serial number is the default 'NSX0123456789' and '" +
           directory_.Join("machine-id") +
           "' holds no machine id: keeping the default in the topics and the client id"},
  };
  for (const auto& c : cases) {
    LogLines log;
    const SerialLookup lookup =
        UniqueWhenDefault(FixedSerial(kDefaultPlatformSerial), MachineIdFile(c.machine_id));
    for (int look = 0; look < 3; ++look) lookup();
    EXPECT_EQ(log.Take(), std::vector<std::string>{c.says});
  }
  LogLines log;
  UniqueWhenDefault(FixedSerial("NSX-MQTT-00001"), MachineIdFile(kMachineId))();
  EXPECT_TRUE(log.Take().empty()) << "a serial of its own is no news";
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
