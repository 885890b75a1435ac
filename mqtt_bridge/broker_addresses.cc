/*
 * Asks the resolver for the broker host's addresses and turns them into connection attempts in the
 * same order, dropping repeats. What counts as a repeat depends on whether the connection must
 * keep the host name.
 */
#include "mqtt_bridge/broker_addresses.h"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>

namespace tessaro_sensor_agent::mqtt_bridge {

std::vector<BrokerAddress> ResolveBrokerHost(const std::string& host, bool keep_name) {
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (result != 0) throw std::runtime_error(gai_strerror(result));
  // Frees the resolver's list on every way out, also when an exception is thrown.
  std::unique_ptr<struct addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
  std::vector<BrokerAddress> addresses;
  for (const struct addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    char text[NI_MAXHOST];
    // Numeric form, so no reverse lookup is made. An address that cannot be written as text is
    // skipped.
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
      continue;
    }
    BrokerAddress address;
    address.shown = text;
    // With the name kept, the library resolves it again itself; binding to the any-address of one
    // family is what limits it to that family.
    if (keep_name) {
      address.connect_host = host;
      address.bind_address = entry->ai_family == AF_INET ? "0.0.0.0" : "::";
    } else {
      address.connect_host = text;
    }
    bool known = false;
    for (const BrokerAddress& other : addresses) {
      known = known || (keep_name ? other.bind_address == address.bind_address
                                  : other.connect_host == address.connect_host);
    }
    if (!known) addresses.push_back(std::move(address));
  }
  if (addresses.empty()) throw std::runtime_error("the name has no IPv4 or IPv6 address");
  return addresses;
}

}  // namespace tessaro_sensor_agent::mqtt_bridge
