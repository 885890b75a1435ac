// The ways to reach the broker host, tried in turn by the link: a name such
// as "localhost" may stand for ::1 as well as 127.0.0.1 while the broker
// listens on one of them only. Plain functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace tessaro_sensor_agent::mqtt_bridge {

struct BrokerAddress {
  std::string connect_host;  // what the MQTT library connects to
  std::string bind_address;  // "" or the any-address of one family ("0.0.0.0", "::")
  std::string shown;         // the address, for the log
};

// The host's addresses in the resolver's order, each once. With
// `keep_name` (TLS: the broker's certificate names the host, so the library
// must connect to the name) one entry per address family, each bound to
// its family, the library then taking that family's first address;
// otherwise one entry per address, connected to by number. Throws
// std::runtime_error with the resolver's reason when the name has no
// address.
std::vector<BrokerAddress> ResolveBrokerHost(const std::string& host, bool keep_name);

}  // namespace tessaro_sensor_agent::mqtt_bridge
