// The addresses of the broker host that the link tries in turn.
#include "mqtt_bridge/broker_addresses.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaro_sensor_agent::mqtt_bridge {
namespace {

TEST(BrokerAddressesTest, EachAddressByNumberOrEachFamilyByNameForTls) {
  const struct {
    const char* host;
    bool keep_name;
    const char* connect_host;
    const char* bind_address;
    const char* shown;
  } cases[] = {
      {"127.0.0.1", false, "127.0.0.1", "", "127.0.0.1"},
      {"::1", false, "::1", "", "::1"},
      {"127.0.0.1", true, "127.0.0.1", "0.0.0.0", "127.0.0.1"},
      {"::1", true, "::1", "::", "::1"},
  };
  for (const auto& c : cases) {
    const std::vector<BrokerAddress> addresses = ResolveBrokerHost(c.host, c.keep_name);
    ASSERT_EQ(1u, addresses.size()) << c.host;
    EXPECT_EQ(c.connect_host, addresses[0].connect_host) << c.host;
    EXPECT_EQ(c.bind_address, addresses[0].bind_address) << c.host;
    EXPECT_EQ(c.shown, addresses[0].shown) << c.host;
  }
}

TEST(BrokerAddressesTest, ANameWithoutAddressIsAnErrorWithTheResolversReason) {
  try {
    // No name at all: the resolver answers at once, without asking a DNS server.
    ResolveBrokerHost("", false);
    ADD_FAILURE() << "resolved";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
}

}  // namespace
}  // namespace tessaro_sensor_agent::mqtt_bridge
