/*
 * Turns a peer name such as fd:12 into the kernel's credentials for that socket, and gives nothing
 * for a name that does not parse, a descriptor that is not a socket or a failed lookup. Both
 * functions lock one mutex, which guards no data and only orders accept before lookup.
 */
#include "device_gateway/sinks/peer_credentials.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace tessaro_sensor_agent {
namespace {

// Taken after each accept and before each look at a descriptor: the
// hand-over's order, made visible.
std::mutex& HandOverMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void PublishAcceptedSocket() { std::lock_guard<std::mutex> published(HandOverMutex()); }

std::optional<ucred> GetPeerCredentials(const std::string& peer) {
  static constexpr char kPrefix[] = "fd:";
  if (peer.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return std::nullopt;
  const char* digits = peer.c_str() + sizeof kPrefix - 1;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(digits, &end, 10);
  // fd: has no digits and fd:12x stops at the x, so both are refused; the upper bound keeps the
  // cast to int exact.
  if (end == digits || *end != '\0' || errno != 0 || fd < 0 || fd > 0x7FFFFFFF) {
    return std::nullopt;
  }
  { std::lock_guard<std::mutex> after_hand_over(HandOverMutex()); }
  struct stat status {};
  if (fstat(static_cast<int>(fd), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials;
}

}  // namespace tessaro_sensor_agent
