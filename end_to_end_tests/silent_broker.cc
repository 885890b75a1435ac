/*
 * Opens a loopback listener that never calls accept, and reports through the kernel's TCP table
 * when a client is stuck on it. The constructor picks a free port and, for the dropping kind,
 * fills the queue with a connection of its own before it publishes the port. ClientWaiting then
 * looks for the TCP state in which a client of that kind stays.
 */
#include "end_to_end_tests/silent_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace tessaro_sensor_agent::end_to_end {
namespace {

// TCP states in /proc/net/tcp.
constexpr int kEstablished = 0x01;
constexpr int kSynSent = 0x02;

struct sockaddr_in LoopbackAddress(int port) {
  struct sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Connections of this network namespace to 127.0.0.1:`port` in `state`,
// seen from the connecting side.
int ConnectionsTo(int port, int state) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state_text;
    fields >> slot >> local >> remote >> state_text;
    // Addresses are written as hex IP and port, so port 1883 appears as "075B". Matching the
    // remote column counts the connecting end; the listener's end has this port in the local
    // column.
    const std::size_t colon = remote.find(':');
    if (colon == std::string::npos) continue;
    if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port &&
        std::stoi(state_text, nullptr, 16) == state) {
      ++count;
    }
  }
  return count;
}

}  // namespace

SilentBroker::SilentBroker(Kind kind) : kind_(kind) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose a free port, which getsockname then writes back into `address`.
  struct sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  // A backlog of 0 holds one connection that nobody accepts; the SYNs of
  // every later one are dropped while it is there.
  const int backlog = kind == Kind::kDropsConnections ? 0 : 16;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, backlog) != 0 ||
      getsockname(listener_, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
    // The port stays 0 to signal the failure, and the destructor closes whatever was opened.
    return;
  }
  const int port = ntohs(address.sin_port);
  if (kind == Kind::kDropsConnections) {
    // This connect succeeds without an accept, because the kernel completes the handshake for the
    // queue.
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = LoopbackAddress(port);
    if (filler_ < 0 ||
        connect(filler_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
      return;
    }
  }
  port_ = port;
}

SilentBroker::~SilentBroker() {
  if (filler_ >= 0) close(filler_);
  if (listener_ >= 0) close(listener_);
}

bool SilentBroker::ClientWaiting() const {
  // The filler is already established, so it is not counted among the sockets still waiting for an
  // answer to their SYN.
  if (kind_ == Kind::kDropsConnections) return ConnectionsTo(port_, kSynSent) > 0;
  return ConnectionsTo(port_, kEstablished) > 0;
}

}  // namespace tessaro_sensor_agent::end_to_end
